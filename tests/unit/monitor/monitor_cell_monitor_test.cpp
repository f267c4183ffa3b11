// The engine's cell monitor on a clock of the test's own: what it writes to
// the event log (once per change, not while a Player settles), the cells of
// its snapshot in wall order, their rates, and nothing logged without Alarms.

#include "monitor/CellMonitor.h"

#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <unistd.h>

namespace tv {
namespace {

struct Wall {
    explicit Wall(int players)
    {
        for (int i = 0; i < players; ++i) {
            const std::string name = "Tm" + std::to_string(getpid() % 100000) + char('a' + i);
            engine.push_back(std::shared_ptr<PlayerStatusBlock>(PlayerStatusBlock::create(name, 0).value().release()));
            player.push_back(std::move(PlayerStatusBlock::open(name).value()));
        }
    }
    ~Wall()
    {
        for (auto& b : engine)
            b->unlink();
    }
    // The pictures of the quarter second before `t`, 24 a second, each
    // unlike the last unless `still`.
    void pictures(int p, std::int64_t t, bool still = false)
    {
        for (std::int64_t at = t - 210; at <= t; at += 40) {
            player[p]->notePicture(at);
            player[p]->notePictureContent(!still, true, at);
        }
    }
    std::vector<std::shared_ptr<PlayerStatusBlock>> engine;
    std::vector<std::unique_ptr<PlayerStatusBlock>> player;
};

struct Watching {
    Watching(Wall& wall, bool alarms, std::vector<int> slots = {})
    {
        MonitorSettings s;
        s.alarms = alarms;
        s.freezeSeconds = 3;
        CellMonitor::Host host;
        if (!slots.empty()) {
            host.slotCount = [slots] { return static_cast<int>(slots.size()); };
            host.playerInSlot = [slots](int slot) { return slots[slot]; };
        }
        host.player = [this](int p) {
            CellMonitor::PlayerInfo info;
            info.source = sources[p];
            info.title = "Channel " + std::to_string(info.source);
            info.url = "rtsp://user:secret@cam" + std::to_string(p + 1) + "/live";
            info.pid = pids[p];
            info.width = 160;
            info.height = 120;
            return info;
        };
        host.logEvent = [this](const std::string& text, bool raised, const std::vector<std::string>& about) {
            log.push_back((raised ? "! " : ". ") + text);
            fields.push_back(about);
        };
        host.snapshotTaken = [this](const MonitorSnapshot&) { ++snapshots; };
        pids.assign(wall.engine.size(), 100);
        for (std::size_t p = 0; p < wall.engine.size(); ++p)
            sources.push_back(static_cast<int>(p) + 1);
        monitor = std::make_unique<CellMonitor>(s, wall.engine, nullptr, host, "test", "");
    }
    // Ticks every 250 ms from `from` up to `to`, with `feed` run before each.
    void ticks(std::int64_t from, std::int64_t to, const std::function<void(std::int64_t)>& feed = {})
    {
        for (std::int64_t t = from; t <= to; t += CellMonitor::kTickMs) {
            if (feed)
                feed(t);
            monitor->tick(t);
        }
    }
    std::vector<std::int64_t> pids;
    std::vector<int> sources;
    std::vector<std::string> log;
    std::vector<std::vector<std::string>> fields; // the journal's fields of each entry
    int snapshots = 0;
    std::unique_ptr<CellMonitor> monitor;
};

TEST(EngineCellMonitor, TheLogHasOneLinePerChangeAndLetsAPlayerSettle)
{
    Wall wall(3);
    Watching run(wall, true);
    // Player 1 comes up after 3 s: settled in time, no line. Player 2 never
    // comes: raised once it has had its 5 s. Player 3 plays, then freezes,
    // then stops.
    run.ticks(1000, 12000, [&](std::int64_t t) {
        if (t >= 4000)
            wall.pictures(0, t);
        if (t < 8000)
            wall.pictures(2, t, t >= 4000);
    });
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           "! Cell 2, source 2 \"Channel 2\": NO SIGNAL raised",
                           "! Cell 3, source 3 \"Channel 3\": FROZEN raised",
                           ". Cell 3, source 3 \"Channel 3\": FROZEN cleared",
                           "! Cell 3, source 3 \"Channel 3\": NO SIGNAL raised",
                       }));
    EXPECT_EQ(run.monitor->state(0), CellState::Live);
    EXPECT_EQ(run.monitor->state(1), CellState::NoSignal);
    EXPECT_EQ(run.monitor->state(2), CellState::NoSignal);

    // Player 2 comes up: cleared. A new process of player 3 settles first.
    run.log.clear();
    run.pids[2] = 200;
    run.ticks(12250, 20000, [&](std::int64_t t) {
        wall.pictures(0, t);
        wall.pictures(1, t);
        if (t >= 16000)
            wall.pictures(2, t);
    });
    EXPECT_EQ(run.log, (std::vector<std::string>{
                           ". Cell 2, source 2 \"Channel 2\": NO SIGNAL cleared",
                           ". Cell 3, source 3 \"Channel 3\": NO SIGNAL cleared",
                       }));
}

TEST(EngineCellMonitor, SnapshotInWallOrderWithRates)
{
    Wall wall(2);
    // The circular rotation has swapped the two players.
    Watching run(wall, false, {1, 0});
    run.ticks(0, 3000, [&](std::int64_t t) { wall.pictures(1, t); });
    EXPECT_TRUE(run.log.empty()) << "without Alarms nothing goes to the log";
    EXPECT_GT(run.snapshots, 10);
    const auto snap = run.monitor->snapshot();
    ASSERT_TRUE(snap);
    EXPECT_EQ(run.monitor->box()->get(), snap);
    ASSERT_EQ(snap->cells.size(), 2u);
    const CellReport& first = snap->cells[0];
    EXPECT_EQ(first.cell, 1);
    EXPECT_EQ(first.player, 2);
    EXPECT_EQ(first.state, CellState::Live);
    EXPECT_NEAR(first.picturesPerSecond, 24, 1);
    EXPECT_EQ(first.url, "rtsp://cam2/live") << "no credentials";
    EXPECT_EQ(first.title, "Channel 2");
    EXPECT_FALSE(first.sound);
    EXPECT_EQ(snap->cells[1].cell, 2);
    EXPECT_EQ(snap->cells[1].player, 1);
    EXPECT_EQ(snap->cells[1].state, CellState::NoSignal);
    EXPECT_EQ(snap->cells[1].picturesPerSecond, 0);
}

TEST(EngineCellMonitor, AJudgementStartsAnewWithEachSourceAndAClearNamesWhoRaisedIt)
{
    Wall wall(1);
    Watching run(wall, true);
    // Source 1 freezes: raised after the Player's settling time.
    run.ticks(1000, 9000, [&](std::int64_t t) { wall.pictures(0, t, true); });
    ASSERT_EQ(run.log, (std::vector<std::string>{"! Cell 1, source 1 \"Channel 1\": FROZEN raised"}));
    EXPECT_EQ(run.fields.back(), (std::vector<std::string>{"CELL=1", "SOURCE=1", "STATE=FROZEN", "ALARM=raised"}));
    // The rotation brings source 2, whose Player takes a moment to open: the
    // block still holds source 1's still pictures, yet source 2 is not frozen.
    run.log.clear();
    run.sources[0] = 2;
    run.pids[0] = 200;
    run.ticks(9250, 9750);
    EXPECT_EQ(run.monitor->state(0), CellState::Live);
    run.ticks(10000, 20000, [&](std::int64_t t) { wall.pictures(0, t); });
    EXPECT_EQ(run.log, (std::vector<std::string>{". Cell 1, source 1 \"Channel 1\": FROZEN cleared"}))
        << "the alarm is cleared in the name of the source that raised it, and source 2 raises none";
    EXPECT_EQ(run.fields.back(), (std::vector<std::string>{"CELL=1", "SOURCE=1", "STATE=FROZEN", "ALARM=cleared"}));
}

TEST(EngineCellMonitor, AStatusBlockThatMakesNoSenseIsLoggedAndResetNeverReported)
{
    // Words of the block's layout written with nonsense by "another process".
    struct Case {
        const char* what;
        std::size_t word;
        std::uint64_t value;
        const char* says;
    };
    const Case cases[] = {
        {"a source state there is not", 3, 99, "source state 99"},
        {"pictures counted in a leap", 8, 16524711572386949748ull, "pictures in"},
        {"a peak above full scale", 14, 0xffffu | (0xffffull << 16) | (7ull << 32), "above full scale"},
        {"a picture from the future", 9, 1ull << 50, "last picture time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Wall wall(1);
        Watching run(wall, true);
        run.ticks(1000, 3000, [&](std::int64_t t) { wall.pictures(0, t); });
        auto raw = platform::SharedMemory::openExisting(wall.engine[0]->name(), PlayerStatusBlock::kBlockSize);
        ASSERT_TRUE(raw && raw.value()) << raw.error();
        std::atomic_ref<std::uint64_t>(reinterpret_cast<std::uint64_t*>(raw.value()->data())[c.word]).store(c.value);
        run.ticks(3250, 3250);
        ASSERT_EQ(run.log.size(), 1u);
        EXPECT_NE(run.log[0].find("Cell 1, source 1 \"Channel 1\": its status block makes no sense ("),
                  std::string::npos) << run.log[0];
        EXPECT_NE(run.log[0].find(c.says), std::string::npos) << run.log[0];
        const auto snap = run.monitor->snapshot();
        ASSERT_TRUE(snap && snap->cells.size() == 1);
        const CellReport& cell = snap->cells[0];
        EXPECT_LT(cell.pictures, 1000u);
        EXPECT_LE(cell.picturesPerSecond, PlayerStatusBlock::kMostPicturesPerSecond);
        EXPECT_NE(cell.sourceState, "unknown");
        EXPECT_TRUE(!cell.sound || (cell.levelDbfs[0] <= 0 && cell.levelDbfs[1] <= 0));
        // The Player goes on writing into the reset block: the cell is live again.
        run.ticks(3500, 5000, [&](std::int64_t t) { wall.pictures(0, t); });
        EXPECT_EQ(run.monitor->state(0), CellState::Live);
        EXPECT_EQ(run.log.size(), 1u) << "reset once, then the block makes sense";
    }
}

} // namespace
} // namespace tv
