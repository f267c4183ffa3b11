// The monitoring endpoint's page and control API end to end: tilvaron-run
// with real Players and sources and --monitor, steered over HTTP the way an
// operator's browser or curl would.
//
// - Control: a request without the token changes nothing; with it a pin, a
//   Change Now and a release take effect as /status and /api/wall show; the
//   token file is the runner's own, private; each request is in its log;
//   a stop ends the run with exit code 0, as SIGTERM does.
// - Browser (Debian's chromium, skipped where it is missing): the page
//   shows the wall moving between two screenshots, and the cells' states as
//   the run has them, also after a source stops.

#include "platform/Process.h"

#include "integration/httpserver/HttpExchange.h"
#include "support/Browser.h"
#include "support/ChildEnd.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Runner.h"
#include "support/TempFolder.h"
#include "support/WholeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sys/stat.h>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBin = TILVARON_BIN_DIR;

// A 2 x 1 or 2 x 2 wall over UDP with more sources than cells.
std::string wallProfile(int outputPort, int rows, const std::vector<std::string>& urls, int changeMode)
{
    const int cells = 2 * rows;
    std::string p = "[Output]\nURL=udp://127.0.0.1:" + std::to_string(outputPort) +
                    "?pkt_size=1316\nWidth=640\nHeight=" + std::to_string(240 * rows) + "\nColumns=2\nRows=" +
                    std::to_string(rows) + "\nBorder=4\nFormat=-vcodec mpeg2video -b:v 2000k -f mpegts\n"
                    "BorderColor=clWhite\n[Main]\nURL=\nWidth=96\nHeight=72\nLeft=1000\nTop=1000\n"
                    "[Players]\nCount=" + std::to_string(cells) + "\nAudio=0\nChangeMode=" +
                    std::to_string(changeMode) + "\nChangeInterval=600\n[Sources]\nCount=" +
                    std::to_string(urls.size()) + "\n";
    for (std::size_t i = 0; i < urls.size(); ++i)
        p += "[Source" + std::to_string(i + 1) + "]\nURL=" + urls[i] + "\nTitle=Channel " + std::to_string(i + 1) + "\n";
    for (int i = 0; i < cells; ++i) {
        const std::string c = std::to_string(i % 2), r = std::to_string(i / 2);
        p += "[Player" + std::to_string(i + 1) + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" + r + "\n";
    }
    return p + "[Monitor]\nAlarms=1\n";
}

QJsonObject jsonOf(const std::string& text) { return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object(); }

} // namespace

class EngineWallPageEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
            GTEST_SKIP() << "the Player and tilvaron-run are not built in " << kBin;
        if (!test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
        // The token file goes to this test's own state folder.
        ::unsetenv("STATE_DIRECTORY");
        ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    }
    void TearDown() override
    {
        if (runner.running()) {
            kill(runner.pid(), SIGTERM);
            test::endOf(runner, 30s);
        }
    }

    std::string clip(int n, const std::string& video)
    {
        const fs::path file = dir / ("clip" + std::to_string(n) + ".ts");
        test::runCommand("ffmpeg -v error -y -f lavfi -i '" + video + "' -c:v mpeg2video -b:v 400k '" +
                         file.string() + "'");
        return file.string();
    }

    void start(const std::string& profileText)
    {
        const fs::path profile = dir / "wall.ini";
        std::ofstream(profile) << profileText;
        runner = test::startRunner(profile, instance, log, "--monitor 127.0.0.1:" + std::to_string(port));
        ASSERT_TRUE(runner.running());
    }

    test::HttpAnswer get(const std::string& path)
    {
        return test::httpExchange(static_cast<std::uint16_t>(port),
                                  "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    test::HttpAnswer post(const std::string& path, const std::string& body, const std::string& token)
    {
        return test::httpExchange(static_cast<std::uint16_t>(port), test::apiRequest(path, body, token));
    }

    // Cell -> "state source" from /status.
    std::map<int, std::string> cells()
    {
        std::map<int, std::string> out;
        for (const QJsonValue& v : jsonOf(get("/status").body)["cells"].toArray()) {
            const QJsonObject c = v.toObject();
            out[c["cell"].toInt()] = c["state"].toString().toStdString() + " " + std::to_string(c["source"].toInt());
        }
        return out;
    }
    bool waitForCells(const std::map<int, std::string>& want, std::chrono::seconds limit)
    {
        return test::waitUntil(
            [&] {
                seen = cells();
                for (const auto& [cell, what] : want)
                    if (seen[cell] != what)
                        return false;
                return true;
            },
            limit);
    }
    int pinOf(int cell)
    {
        for (const QJsonValue& v : jsonOf(get("/api/wall").body)["cells"].toArray())
            if (v.toObject()["cell"].toInt() == cell)
                return v.toObject()["pinnedSource"].toInt();
        return -1;
    }
    std::string report()
    {
        std::string s;
        for (const auto& [cell, what] : seen)
            s += std::to_string(cell) + "=" + what + " ";
        return s + "\n" + test::readBytes(log);
    }

    test::TempFolder folder{"tv_wall_page_e2e"};
    const fs::path dir = folder.path();
    const fs::path log = dir / "run.log";
    const std::string instance = test::instanceName();
    const int port = test::freeTcpPort();
    platform::Process runner;
    std::map<int, std::string> seen;
};

TEST_F(EngineWallPageEndToEnd, PinChangeNowReleaseAndStopThroughTheApi)
{
    std::vector<std::string> urls;
    for (int n = 1; n <= 6; ++n)
        urls.push_back(clip(n, "testsrc2=size=320x240:rate=25:duration=120"));
    start(wallProfile(test::freeUdpPort(), 2, urls, 1));
    ASSERT_TRUE(waitForCells({{1, "live 1"}, {2, "live 2"}, {3, "live 3"}, {4, "live 4"}}, 90s)) << report();

    // The token: made at the start, private to the runner's user.
    const fs::path tokenFile = dir / "state" / "tilvaron" / ("api-token-" + instance);
    struct stat st {};
    ASSERT_EQ(::stat(tokenFile.c_str(), &st), 0) << report();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string token = test::readBytes(tokenFile);
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r'))
        token.pop_back();
    ASSERT_GE(token.size(), 16u);

    // Without the token, or with a wrong one, nothing changes.
    EXPECT_EQ(post("/api/pin", R"({"cell":2,"source":6})", "").status, 401);
    EXPECT_EQ(post("/api/pin", R"({"cell":2,"source":6})", token + "0").status, 401);
    EXPECT_EQ(post("/api/pin", R"({"cell":7,"source":6})", token).status, 422);
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(cells()[2], "live 2") << report();

    // A pin shows its source at once and keeps it.
    const test::HttpAnswer pinned = post("/api/pin", R"({"cell":2,"source":6})", token);
    EXPECT_EQ(pinned.status, 200) << pinned.body;
    ASSERT_TRUE(waitForCells({{2, "live 6"}}, 60s)) << report();
    EXPECT_EQ(pinOf(2), 6);

    // Change Now gives the next rotating player the next free source; the
    // pinned cell keeps its own.
    EXPECT_EQ(post("/api/change-now", "", token).status, 200);
    ASSERT_TRUE(waitForCells({{1, "live 5"}}, 60s)) << report();
    EXPECT_EQ(cells()[2], "live 6");

    EXPECT_EQ(post("/api/release", R"({"cell":2})", token).status, 200);
    EXPECT_TRUE(test::waitUntil([&] { return pinOf(2) == 0; }, 10s));

    // The page and the picture it shows.
    const test::HttpAnswer page = get("/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos);
    EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos);
    EXPECT_NE(page.body.find("<title>Tilvaron wall</title>"), std::string::npos);
    test::HttpAnswer picture;
    ASSERT_TRUE(test::waitUntil([&] { return (picture = get("/wall.jpg")).status == 200; }, 30s)) << picture.status;
    std::ofstream(dir / "wall.jpg", std::ios::binary) << picture.body;
    EXPECT_EQ(test::probeStreams((dir / "wall.jpg").string(), "codec_name,width,height"),
              std::vector<std::string>{"mjpeg,640,480"});

    // Every request is in the log, with who asked.
    const std::string text = test::readBytes(log);
    EXPECT_NE(text.find("Control API, 127.0.0.1: POST /api/pin refused: no token"), std::string::npos) << text;
    EXPECT_NE(text.find("Control API, 127.0.0.1: POST /api/pin refused: wrong token"), std::string::npos);
    EXPECT_NE(text.find("Control API, 127.0.0.1: pin cell 7 to source 6: refused, there is no cell 7"),
              std::string::npos);
    EXPECT_NE(text.find("Control API, 127.0.0.1: pin cell 2 to source 6: cell 2 shows source 6"), std::string::npos);
    EXPECT_NE(text.find("Control API, 127.0.0.1: change now: a change was asked for"), std::string::npos);
    EXPECT_EQ(text.find(token), std::string::npos) << "the token is never logged";

    // A reload goes the way SIGHUP's goes: the profile as it is is taken; one
    // that the check refuses is refused, and the wall runs on.
    EXPECT_EQ(post("/api/reload", "{}", token).status, 200);
    const std::string good = test::readBytes(dir / "wall.ini");
    std::ofstream(dir / "wall.ini", std::ios::app) << "[Ouptut]\nURL=udp://127.0.0.1:9\n";
    EXPECT_EQ(post("/api/reload", "{}", token).status, 409);
    std::ofstream(dir / "wall.ini", std::ios::trunc) << good;
    EXPECT_TRUE(runner.running());
    const std::string reloads = test::readBytes(log);
    EXPECT_NE(reloads.find("Reloaded the profile through the control API"), std::string::npos) << reloads;
    EXPECT_NE(reloads.find("Reload through the control API refused, the wall runs on: "), std::string::npos);

    // A stop ends the run as SIGTERM does: a stop that was asked for.
    EXPECT_EQ(post("/api/stop", "{}", token).status, 200);
    const platform::ExitStatus end = test::endOf(runner, 30s);
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 0);
    EXPECT_NE(test::readBytes(log).find("Stopped through the control API by 127.0.0.1 (exit code 0)"),
              std::string::npos)
        << test::readBytes(log);
}

namespace {

int count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST_F(EngineWallPageEndToEnd, TheBrowserShowsTheWallMovingAndTheCellsStates)
{
    if (!test::haveTool("chromium"))
        GTEST_SKIP() << "chromium (Debian package chromium) is not installed: the page is not looked at in a browser";
    const int udpPort = test::freeUdpPort();
    const std::string udpUrl = "udp://127.0.0.1:" + std::to_string(udpPort);
    auto sender = platform::Process::spawn(
        "/bin/sh", {"-c", "exec ffmpeg -v error -nostdin -re -f lavfi -i testsrc2=size=320x240:rate=25 -t 300 "
                          "-c:v mpeg2video -b:v 500k -f mpegts '" + udpUrl + "?pkt_size=1316' > /dev/null 2>&1"});
    ASSERT_TRUE(sender.ok());
    start(wallProfile(test::freeUdpPort(), 1, {clip(1, "testsrc2=size=320x240:rate=25:duration=120"), udpUrl}, 0));
    ASSERT_TRUE(waitForCells({{1, "live 1"}, {2, "live 2"}}, 90s)) << report();
    // The output's rates are measured over a window: the page is read once the first one is in.
    ASSERT_TRUE(test::waitUntil(
        [&] { return jsonOf(get("/status").body)["output"].toObject()["bytesPerSecond"].toDouble() > 0; }, 60s))
        << get("/status").body;

    const std::string url = "'http://127.0.0.1:" + std::to_string(port) + "/'";
    const std::string before = test::chromium(dir / "browser1", "--virtual-time-budget=6000 --dump-dom " + url);
    EXPECT_EQ(count(before, "class=\"state live\""), 2) << before;
    EXPECT_NE(before.find("Channel 2"), std::string::npos);
    // The output's rate, which /status gives in bytes, is shown in bits.
    EXPECT_EQ(before.find("<b id=\"rate\">0 kbit/s</b>"), std::string::npos) << before;
    EXPECT_NE(before.find("bit/s</b>"), std::string::npos) << before;

    // Two screenshots a moment apart: the wall's picture has moved.
    const fs::path shots[] = {dir / "page1.png", dir / "page2.png"};
    std::vector<std::vector<unsigned char>> pixels;
    for (const fs::path& shot : shots) {
        test::chromium(dir / ("browser-" + shot.stem().string()),
                 "--virtual-time-budget=4000 --screenshot='" + shot.string() + "' " + url);
        pixels.push_back(test::decodeRgb(shot.string(), 0, 1000, 900, (dir / "shot.rgb").string()));
        ASSERT_FALSE(pixels.back().empty()) << shot;
        std::this_thread::sleep_for(1500ms);
    }
    // The picture sits at the top left of the page, inside its frame.
    long changed = 0, lit = 0, samples = 0;
    for (int y = 90; y < 250; y += 4)
        for (int x = 40; x < 560; x += 4, ++samples) {
            const auto a = test::rgbAt(pixels[0], 1000, x, y), b = test::rgbAt(pixels[1], 1000, x, y);
            changed += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 60;
            lit += a[0] + a[1] + a[2] > 120;
        }
    EXPECT_GT(lit, samples / 2) << "the wall's picture is on the page (" << shots[0] << ")";
    EXPECT_GT(changed, samples / 50) << "the picture moves between the two (" << shots[0] << ", " << shots[1] << ")";

    // The UDP source stops: its cell says so on the page.
    sender.value().kill();
    ASSERT_TRUE(waitForCells({{2, "no_signal 2"}}, 60s)) << report();
    const std::string after = test::chromium(dir / "browser2", "--virtual-time-budget=6000 --dump-dom " + url);
    EXPECT_EQ(count(after, "class=\"state no_signal\""), 1) << after;
    EXPECT_EQ(count(after, "class=\"state live\""), 1) << after;
}
