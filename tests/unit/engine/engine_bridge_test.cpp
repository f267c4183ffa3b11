// The engine's Qt bridge: what producers post on other threads arrives on the
// owner's thread, complete where it must be (statuses, log lines) and as its
// latest value where that is enough (progress, cells), a few times per
// second however fast they post.

#include "engine/EngineBridge.h"

#include "support/QtEventPump.h"

#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace tv;
using namespace std::chrono_literals;

TEST(EngineBridge, ForeignThreadPostsArriveOnTheOwnersThreadThrottled)
{
    test::app();
    EngineBridge bridge;
    QSignalSpy progress(&bridge, &EngineBridge::progress);
    QStringList statuses;
    bool allOnOwner = true;
    // The test thread owns the bridge, so every handler below checks that it runs on this thread.
    QThread* owner = QThread::currentThread();
    QObject::connect(&bridge, &EngineBridge::statusText, [&](const QString& text) {
        allOnOwner = allOnOwner && QThread::currentThread() == owner;
        statuses << text;
    });
    QObject::connect(&bridge, &EngineBridge::progress,
                     [&] { allOnOwner = allOnOwner && QThread::currentThread() == owner; });

    // A producer that posts as fast as it can for about a second.
    constexpr int kPosts = 100;
    const auto start = std::chrono::steady_clock::now();
    // The producer posts 100 statuses and progress values 10 ms apart, for about a second;
    // progress carries i * 25 frames, so the last value is 2500.
    std::thread producer([&] {
        for (int i = 1; i <= kPosts; ++i) {
            bridge.postStatus(std::to_string(i));
            bridge.postProgress(i * 25);
            std::this_thread::sleep_for(10ms);
        }
    });
    // Statuses must all arrive, so waiting for exactly kPosts of them proves that none is dropped.
    ASSERT_TRUE(test::pumpUntil([&] { return statuses.size() == kPosts; }));
    producer.join();
    // Pumping on after the join gives a final throttled progress time to be delivered.
    test::pumpFor(300ms);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    EXPECT_TRUE(allOnOwner);
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(statuses[i], QString::number(i + 1)) << "every status, in order";
    // Progress comes as its latest value, at most once per interval.
    const int most = static_cast<int>(seconds * 1000 / EngineBridge::kMinIntervalMs) + 2;
    EXPECT_LE(progress.count(), most);
    EXPECT_GE(progress.count(), 2);
    // Throttling may drop values in between, but the last delivered value must be the final 100 *
    // 25 = 2500 frames.
    EXPECT_EQ(qvariant_cast<ProgressSnapshot>(progress.last().at(0)).frames, kPosts * 25);
    EXPECT_EQ(bridge.lastProgress().frames, kPosts * 25);
    EXPECT_GT(bridge.lastProgress().outputFps, 0);
}

TEST(EngineBridge, LogLinesAreBoundedAndTheLossIsSaid)
{
    test::app();
    EngineBridge bridge;
    QVector<MediaLogLine> got;
    QObject::connect(&bridge, &EngineBridge::logLines,
                     [&](const QVector<MediaLogLine>& lines) { got += lines; });
    // All lines are posted before any pumping, so the pending queue overflows by exactly 50.
    const int total = static_cast<int>(EngineBridge::kMaxPendingLines) + 50;
    std::thread producer([&] {
        for (int i = 0; i < total; ++i)
            bridge.postLogLine(16, "line " + std::to_string(i));
    });
    producer.join();
    ASSERT_TRUE(test::pumpUntil([&] { return !got.isEmpty(); }));
    ASSERT_EQ(got.size(), static_cast<int>(EngineBridge::kMaxPendingLines) + 1);
    EXPECT_EQ(got.front().text, QStringLiteral("(50 earlier log lines dropped)"));
    EXPECT_EQ(got[1].text, QStringLiteral("line 50"));
    EXPECT_EQ(got.back().text, QStringLiteral("line %1").arg(total - 1));
}

TEST(EngineBridge, TheEndComesAfterWhatWaited)
{
    test::app();
    EngineBridge bridge;
    QStringList order;
    // The order is recorded in a single list so that the status and the end can be compared
    // against each other.
    QObject::connect(&bridge, &EngineBridge::statusText, [&](const QString& t) { order << t; });
    QObject::connect(&bridge, &EngineBridge::runEnded, [&](int code, const QString& why) {
        order << QStringLiteral("end %1 %2").arg(code).arg(why);
    });
    bridge.postStatus("last words");
    bridge.reportRunEnded(4, QStringLiteral("stopped"));
    // This is checked without pumping, so reportRunEnded must itself deliver the waiting status
    // before runEnded.
    EXPECT_EQ(order, (QStringList{"last words", "end 4 stopped"}));
}

TEST(EngineBridge, CellsComeAsTheirLatestValueWhenTheyChange)
{
    test::app();
    EngineBridge bridge;
    QSignalSpy cellsSpy(&bridge, &EngineBridge::cells);
    QVector<CellSnapshot> cells(2);
    cells[0].slot = 0;
    cells[0].state = CellState::Live;
    cells[1].slot = 1;
    cells[1].state = CellState::Frozen;
    // Posted from another thread, many times: the last one arrives.
    std::thread producer([&] {
        // Twenty snapshots set the left level from 0 down to -19 in quick succession; only the
        // newest should survive.
        for (int i = 0; i < 20; ++i) {
            QVector<CellSnapshot> c = cells;
            c[0].levelLeftDbfs = -i;
            bridge.postCells(c);
        }
    });
    producer.join();
    ASSERT_TRUE(test::pumpUntil([&] { return cellsSpy.count() >= 1; }));
    test::pumpFor(std::chrono::milliseconds(EngineBridge::kMinIntervalMs * 2));
    // After two intervals there is still one emission, so the snapshots in between were merged
    // rather than queued.
    EXPECT_EQ(cellsSpy.count(), 1);
    const auto got = qvariant_cast<QVector<CellSnapshot>>(cellsSpy.last().at(0));
    ASSERT_EQ(got.size(), 2);
    EXPECT_EQ(got[0].levelLeftDbfs, -19);
    EXPECT_EQ(got[1].state, CellState::Frozen);
    // The same again is not delivered; a change is.
    QVector<CellSnapshot> same = got;
    // A snapshot equal to the last delivered one is not emitted again.
    bridge.postCells(same);
    test::pumpFor(std::chrono::milliseconds(EngineBridge::kMinIntervalMs * 2));
    EXPECT_EQ(cellsSpy.count(), 1);
    // Changing one cell's state makes the snapshot differ, so it is delivered, and lastCells
    // reflects it.
    same[1].state = CellState::Live;
    bridge.postCells(same);
    ASSERT_TRUE(test::pumpUntil([&] { return cellsSpy.count() == 2; }));
    EXPECT_EQ(bridge.lastCells()[1].state, CellState::Live);
}
