// Monitoring end to end: tilvaron-run with real Players and real sources,
// its UDP output decoded and looked at cell by cell, its /status and
// /metrics read over HTTP and its event log read from its standard error.
//
// - Alarms: a file that ends and does not come back, a UDP stream whose
//   sender stops, a still picture and a live one: the slate, the slate, the
//   red frame and nothing; one "raised" line per change; the UDP stream
//   back clears its alarm.
// - Meters: a -6 dBFS tone and silence, neither sent to the output: the
//   tone's meter reaches red, the silent one stays empty and is the only
//   "SILENT".

#include "monitor/TilePainter.h"
#include "platform/Process.h"

#include "integration/httpserver/LoopbackClient.h"
#include "support/ChildEnd.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"
#include "support/UdpCapture.h"
#include "support/WholeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <iostream>
#include <map>
#include <filesystem>
#include <fstream>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBin = TILVARON_BIN_DIR;

constexpr int kWallW = 720, kWallH = 576, kBorder = 4;

// The body of one GET (empty when there was no answer).
std::string httpGet(int port, const std::string& path)
{
    test::LoopbackClient::Options o;
    o.request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    test::LoopbackClient client(static_cast<std::uint16_t>(port), o);
    if (!client.connected())
        return {};
    test::waitUntil([&] { return client.ended(); }, 10s);
    client.stop();
    const std::size_t body = client.data().find("\r\n\r\n");
    return body == std::string::npos ? std::string() : client.data().substr(body + 4);
}

// Cell number -> state, from /status.
std::map<int, std::string> cellStates(int port, QJsonObject* document = nullptr)
{
    const std::string text = httpGet(port, "/status");
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
    if (document)
        *document = root;
    std::map<int, std::string> out;
    for (const QJsonValue& c : root["cells"].toArray())
        out[c.toObject()["cell"].toInt()] = c.toObject()["state"].toString().toStdString();
    return out;
}

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// A wall of columns x rows cells, one player and one source (url, title)
// each, sent over UDP to `port`, with the Monitor section `monitor`.
std::string wallProfile(int port, int height, int columns, int rows,
                        const std::vector<std::pair<std::string, std::string>>& sources, const std::string& monitor)
{
    const int count = columns * rows;
    std::string p = "[Output]\nURL=udp://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316\nWidth=720\nHeight=" +
                    std::to_string(height) + "\nColumns=" + std::to_string(columns) + "\nRows=" + std::to_string(rows) +
                    "\nBorder=4\nFormat=-vcodec mpeg2video -b:v 3000k -f mpegts\nBorderColor=clWhite\n"
                    "[Main]\nURL=\nWidth=96\nHeight=72\nLeft=1000\nTop=1000\n"
                    "[Players]\nCount=" + std::to_string(count) + "\nAudio=0\nChangeMode=0\nChangeInterval=600\n"
                    "[Sources]\nCount=" + std::to_string(count) + "\n";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i + 1), c = std::to_string(i % columns), r = std::to_string(i / columns);
        p += "[Source" + n + "]\nURL=" + sources[i].first + "\nTitle=" + sources[i].second + "\n";
        p += "[Player" + n + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" + r + "\n";
    }
    return p + "[Monitor]\n" + monitor;
}

bool near(std::array<int, 3> got, std::array<int, 3> want, int tolerance)
{
    for (int c = 0; c < 3; ++c)
        if (std::abs(got[c] - want[c]) > tolerance)
            return false;
    return true;
}

std::array<int, 3> rgbOf(std::uint32_t rgb)
{
    return {static_cast<int>(rgb >> 16), static_cast<int>((rgb >> 8) & 0xff), static_cast<int>(rgb & 0xff)};
}

} // namespace

class EngineMonitorEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
            GTEST_SKIP() << "the Player and tilvaron-run are not built in " << kBin;
        if (!test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
    }
    void TearDown() override
    {
        if (runner.running()) {
            kill(runner.pid(), SIGTERM);
            test::endOf(runner, 30s);
        }
    }

    void makeClip(const std::string& file, const std::string& video, const std::string& audio = "")
    {
        std::string cmd = "ffmpeg -v error -y -f lavfi -i '" + video + "'";
        if (!audio.empty())
            cmd += " -f lavfi -i '" + audio + "' -c:a mp2 -b:a 192k";
        test::runCommand(cmd + " -c:v mpeg2video -b:v 500k '" + (dir / file).string() + "'");
    }

    void start(const std::string& profileText)
    {
        const fs::path profile = dir / "monitor.ini";
        std::ofstream(profile) << profileText;
        runner = test::startRunner(profile, test::instanceName(), log);
        ASSERT_TRUE(runner.running());
    }

    // Waits until /status shows `want` for every cell named; the last states seen.
    bool waitForStates(const std::map<int, std::string>& want, std::chrono::seconds limit)
    {
        return test::waitUntil(
            [&] {
                seen = cellStates(monitorPort);
                for (const auto& [cell, state] : want)
                    if (seen[cell] != state)
                        return false;
                return true;
            },
            limit);
    }

    // One picture of the output, decoded, `kWallW` x `height`.
    std::vector<unsigned char> outputPicture(test::UdpCapture& output, int height)
    {
        const fs::path capture = dir / "capture.ts";
        if (output.captureTo(capture, 2s) == 0)
            return {};
        return test::decodeRgb(capture.string(), 25, kWallW, height, (dir / "frame.rgb").string());
    }

    std::string states() const
    {
        std::string s;
        for (const auto& [cell, state] : seen)
            s += std::to_string(cell) + "=" + state + " ";
        return s + "\n" + test::readBytes(log);
    }

    test::TempFolder folder{"tv_monitor_e2e"};
    const fs::path dir = folder.path();
    const fs::path log = dir / "run.log";
    const int monitorPort = test::freeTcpPort();
    platform::Process runner;
    std::map<int, std::string> seen;
};

TEST_F(EngineMonitorEndToEnd, AlarmsOnTheWallInStatusAndInTheLog)
{
    makeClip("ending.ts", "testsrc2=size=320x240:rate=25:duration=8");
    makeClip("still.ts", "smptebars=size=320x240:rate=25:duration=120");
    makeClip("live.ts", "testsrc2=size=320x240:rate=25:duration=120");
    const int udpPort = test::freeUdpPort();
    const std::string udpUrl = "udp://127.0.0.1:" + std::to_string(udpPort);
    auto startSender = [&] {
        auto s = platform::Process::spawn(
            "/bin/sh", {"-c", "exec ffmpeg -v error -nostdin -re -f lavfi -i testsrc2=size=320x240:rate=25 -t 300 "
                              "-c:v mpeg2video -b:v 500k -f mpegts '" + udpUrl + "?pkt_size=1316' > /dev/null 2>&1"});
        EXPECT_TRUE(s.ok());
        return s.ok() ? std::move(s.value()) : platform::Process{};
    };
    platform::Process sender = startSender();

    test::UdpCapture output;
    const std::string p = wallProfile(output.port(), kWallH, 2, 2,
                                      {{(dir / "ending.ts").string(), "Ending"},
                                       {udpUrl, "Udp"},
                                       {(dir / "still.ts").string(), "Still"},
                                       {(dir / "live.ts").string(), "Live"}},
                                      "Alarms=1\nMeters=1\nFreezeSeconds=3\nBlackSeconds=3\nSilenceSeconds=3\n"
                                      "Listen=127.0.0.1:" + std::to_string(monitorPort) + "\n");
    const auto sent = std::chrono::steady_clock::now();
    start(p);

    // Once the ending file and the UDP stream play, the file goes and the sender stops.
    ASSERT_TRUE(waitForStates({{1, "live"}, {2, "live"}, {4, "live"}}, 60s)) << states();
    fs::remove(dir / "ending.ts");
    std::this_thread::sleep_until(std::max(std::chrono::steady_clock::now(), sent + 5s));
    sender.kill();

    ASSERT_TRUE(waitForStates({{1, "no_signal"}, {2, "no_signal"}, {3, "frozen"}, {4, "live"}}, 60s)) << states();

    // The wall: the slate where there is no signal, the red frame on the
    // frozen cell, the live one as it is.
    const std::vector<unsigned char> rgb = outputPicture(output, kWallH);
    ASSERT_FALSE(rgb.empty()) << states();
    const auto slate = rgbOf(tile::kSlateRgb), red = rgbOf(tile::kAlarmRgb);
    const int cellW = kWallW / 2, cellH = kWallH / 2;
    auto at = [&](int cell, int x, int y) {   // x, y inside the cell's picture
        const int cx = (cell - 1) % 2 * cellW + kBorder, cy = (cell - 1) / 2 * cellH + kBorder;
        return test::rgbAt(rgb, kWallW, cx + x, cy + y);
    };
    for (int cell : {1, 2}) {
        EXPECT_TRUE(near(at(cell, 30, 30), slate, 30)) << "cell " << cell << " shows the slate";
        EXPECT_TRUE(near(at(cell, 30, cellH - 40), slate, 30)) << "cell " << cell << " shows the slate";
    }
    // Along the top edge: the frame all the way on the frozen cell; on the
    // live one only the picture's own red bar.
    int redEdge = 0, liveRedEdge = 0, samples = 0;
    for (int x = 10; x < cellW - 2 * kBorder - 10; x += 30, ++samples) {
        redEdge += near(at(3, x, 2), red, 60);
        liveRedEdge += near(at(4, x, 2), red, 60);
    }
    EXPECT_GE(redEdge, samples - 1) << "the frozen cell has its red frame";
    EXPECT_LE(liveRedEdge, samples / 3) << "the live cell has none";

    // The metrics hold every cell's series and pass promtool's check.
    const std::string metrics = httpGet(monitorPort, "/metrics");
    for (int cell = 1; cell <= 4; ++cell)
        EXPECT_NE(metrics.find("tilvaron_cell_pictures_per_second{cell=\"" + std::to_string(cell) + "\"}"),
                  std::string::npos);
    EXPECT_NE(metrics.find("tilvaron_cell_state{cell=\"3\",state=\"frozen\"} 1"), std::string::npos) << metrics;
    EXPECT_EQ(httpGet(monitorPort, "/nothing"), "Not found\n");
    if (test::haveTool("promtool")) {
        std::ofstream(dir / "metrics.txt") << metrics;
        const std::string out =
            test::runCommand("promtool check metrics < '" + (dir / "metrics.txt").string() + "' 2>&1; echo \"exit=$?\"");
        EXPECT_NE(out.find("exit=0"), std::string::npos) << out;
    } else {
        std::cout << "[ SKIPPED  ] promtool (Debian package prometheus) is not installed: /metrics not checked\n";
    }

    // The UDP stream comes back: its alarm clears.
    sender = startSender();
    ASSERT_TRUE(waitForStates({{2, "live"}}, 60s)) << states();
    ASSERT_TRUE(test::waitUntil([&] { return count(test::readBytes(log), "\"Udp\": NO SIGNAL cleared") == 1; }, 10s))
        << states();

    const std::string text = test::readBytes(log);
    sender.kill();
    EXPECT_EQ(count(text, "Cell 1, source 1 \"Ending\": NO SIGNAL raised"), 1) << text;
    EXPECT_EQ(count(text, "Cell 2, source 2 \"Udp\": NO SIGNAL raised"), 1) << text;
    EXPECT_EQ(count(text, "Cell 3, source 3 \"Still\": FROZEN raised"), 1) << text;
    EXPECT_EQ(count(text, " raised"), 3) << "nothing else was raised\n" << text;
    EXPECT_EQ(count(text, "Cell 4,"), 0) << text;
}

TEST_F(EngineMonitorEndToEnd, MetersShowTheToneAndOnlySilenceIsSilent)
{
    makeClip("tone.ts", "testsrc2=size=320x240:rate=25:duration=120",
             "aevalsrc=0.5*sin(2*PI*1000*t):s=48000:c=stereo:d=120");
    makeClip("quiet.ts", "testsrc2=size=320x240:rate=25:duration=120", "anullsrc=r=48000:cl=stereo:d=120");
    test::UdpCapture output;
    constexpr int kHeight = 288;
    const std::string p = wallProfile(output.port(), kHeight, 2, 1,
                                      {{(dir / "tone.ts").string(), "Tone"}, {(dir / "quiet.ts").string(), "Quiet"}},
                                      "Alarms=1\nMeters=1\nSilenceSeconds=3\nListen=" + std::to_string(monitorPort) +
                                          "\n");
    start(p);
    ASSERT_TRUE(waitForStates({{1, "live"}, {2, "silent"}}, 60s)) << states();
    QJsonObject status;
    cellStates(monitorPort, &status);
    const QJsonObject tone = status["cells"].toArray()[0].toObject();
    EXPECT_NEAR(tone["sound"].toObject()["leftDbfs"].toDouble(), -6.0, 2.0) << states();

    // The output carries no sound (Audio=0); the meters are on the pictures.
    const std::vector<unsigned char> rgb = outputPicture(output, kHeight);
    ASSERT_FALSE(rgb.empty()) << states();
    EXPECT_EQ(test::probeStreams((dir / "capture.ts").string(), "codec_type"), std::vector<std::string>{"video"});
    const int cellW = kWallW / 2 - 2 * kBorder, cellH = kHeight - 2 * kBorder;
    const MeterGeometry g = MeterGeometry::forCell(cellW, cellH);
    ASSERT_GT(g.width, 0);
    const int bottom = kBorder + g.y + g.gap + g.barHeight;
    const int redRow = bottom - paint::meterRows(-7.5, g.barHeight) + 1;
    const int greenRow = bottom - paint::meterRows(-40, g.barHeight) + 1;
    for (int bar = 0; bar < 2; ++bar) {
        SCOPED_TRACE(bar ? "right" : "left");
        const int x = kBorder + g.x + g.gap + bar * (g.barWidth + g.gap) + g.barWidth / 2;
        const auto toneRed = test::rgbAt(rgb, kWallW, x, redRow);
        const auto toneGreen = test::rgbAt(rgb, kWallW, x, greenRow);
        const auto quietRed = test::rgbAt(rgb, kWallW, kWallW / 2 + x, redRow);
        const auto quietGreen = test::rgbAt(rgb, kWallW, kWallW / 2 + x, greenRow);
        EXPECT_TRUE(toneRed[0] > 170 && toneRed[1] < 110) << "the tone reaches red: " << toneRed[0] << ","
                                                           << toneRed[1] << "," << toneRed[2];
        EXPECT_TRUE(toneGreen[1] > 150 && toneGreen[0] < 110) << "lit green below";
        EXPECT_LT(quietRed[0], 120) << "the silent meter stays empty";
        EXPECT_LT(quietGreen[1], 110) << "the silent meter stays empty";
    }

    const std::string text = test::readBytes(log);
    EXPECT_EQ(count(text, "Cell 2, source 2 \"Quiet\": SILENT raised"), 1) << text;
    EXPECT_EQ(count(text, "Cell 1,"), 0) << text;
}
