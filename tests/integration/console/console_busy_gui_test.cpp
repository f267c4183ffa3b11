// A busy window never holds up the output: a profile with the built-in HTTP
// output runs in the console's process while a real ffmpeg client records
// the served bytes as they come; meanwhile the GUI thread gets a burst of
// 1000 log lines in the log view and is then blocked outright for a few
// seconds. The recording must have no continuity-counter gap.

#include "integration/console/ConsoleFixture.h"

#include "httpserver/OutputThread.h"

#include "support/LoopbackPorts.h"
#include "support/TsContinuity.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

#include <chrono>

using namespace tv;
using namespace tv::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kBurstLines = 1000;
constexpr unsigned long kBlockedMs = 3000;

} // namespace

using ConsoleBusyGui = ConsoleFixture;

TEST_F(ConsoleBusyGui, TheHttpRecordingHasNoGapWhileTheGuiThreadIsBusy)
{
    if (!fs::exists(kBin + "/Player"))
        GTEST_SKIP() << "the Player program is not built in " << kBin;
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    const int port = freeTcpPort();
    writeBytes(profiles() + "served.ini", colourProfile(work.folder(), "http://0.0.0.0:" + std::to_string(port)));
    Tfmosaic& w = open();
    w.cbProfiles->setCurrentIndex(w.cbProfiles->findText("served"));
    w.bbStart->click();
    ASSERT_TRUE(dm->Started) << logLines().join("|").toStdString();

    // The client records the bytes exactly as served ("data" in and out:
    // no demuxing, no remuxing).
    const std::string recording = work.file("recording.ts");
    QProcess client;
    client.start("ffmpeg", {"-v", "error", "-y", "-f", "data", "-i", QString("http://127.0.0.1:%1/").arg(port),
                            "-map", "0", "-c", "copy", "-f", "data", QString::fromStdString(recording)});
    ASSERT_TRUE(client.waitForStarted(10000));
    ASSERT_TRUE(pumpUntil([&] { return fs::exists(recording) && fs::file_size(recording) > 200 * 1024; }, 60s))
        << "the client recorded nothing: " << client.readAllStandardError().toStdString();

    // One burst of lines into the log view, then the GUI thread blocked.
    QVector<MediaLogLine> burst;
    for (int i = 0; i < kBurstLines; ++i)
        burst.push_back(MediaLogLine{16, QString("burst line %1 of the media libraries' log").arg(i)});
    ASSERT_NE(dm->HttpOutput(), nullptr);
    const std::uint64_t before = dm->HttpOutput()->bytesSent();
    w.FFLogger1Log(burst);
    EXPECT_EQ(logLines().size(), 100);
    QThread::msleep(kBlockedMs);
    EXPECT_GT(dm->HttpOutput()->bytesSent(), before) << "the output stood still while the GUI thread was blocked";
    pumpFor(2s);

    client.terminate();   // ffmpeg ends its file on SIGTERM
    ASSERT_TRUE(client.waitForFinished(30000));
    std::string ts = readBytes(recording);
    ts.resize(ts.size() / 188 * 188);   // the client stopped mid-packet
    ASSERT_GT(ts.size(), 188u * 1000);
    EXPECT_EQ(continuityGaps(ts), 0) << ts.size() << " bytes recorded";

    answers = {yes()};
    w.BitBtn2->click();
    EXPECT_EQ(endCodes, std::vector<int>{4});
}
