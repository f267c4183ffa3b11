// HLS from the built-in HTTP server, run with tilvaron-run and real Players:
// one port serves the MPEG-2 transport stream of [Output2] and the H.264/AAC
// HLS output of [Output3] under /hls/. ffprobe reads the playlist from the
// program's URL and finds H.264 pictures and AAC sound; the answers carry
// the right types and Cache-Control; the window stays bounded while
// segments come and go; headless chromium plays the playlist (its video
// element's time advances).
#include "integration/httpserver/HttpExchange.h"
#include "integration/httpserver/LoopbackClient.h"
#include "support/Browser.h"
#include "support/ChildEnd.h"
#include "support/ExampleProfiles.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kListSize = 4;

test::HttpAnswer get(int port, const std::string& path, const std::string& method = "GET")
{
    return test::httpExchange(static_cast<std::uint16_t>(port),
                              method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

std::string headerValue(const test::HttpAnswer& a, const std::string& name)
{
    const std::size_t at = a.headers.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t from = at + name.size() + 4;
    return a.headers.substr(from, a.headers.find("\r\n", from) - from);
}

// The segment names a playlist lists, and their durations.
struct Listed {
    std::vector<std::string> names;
    std::vector<double> seconds;
};

Listed listed(const std::string& playlist)
{
    Listed l;
    std::istringstream lines(playlist);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("#EXTINF:", 0) == 0)
            l.seconds.push_back(std::stod(line.substr(8)));
        else if (!line.empty() && line[0] != '#')
            l.names.push_back(line);
    }
    return l;
}

std::string outputState(int monitorPort, int output)
{
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(get(monitorPort, "/status").body));
    for (const QJsonValue& v : doc.object()["output"].toObject()["outputs"].toArray())
        if (v.toObject()["output"].toInt() == output)
            return v.toObject()["state"].toString().toStdString();
    return {};
}

// Serves one page to one browser and ends it only `hold` later: chromium's
// --dump-dom waits for the page to finish loading, so the page's script
// runs, and the video it holds plays, for that long in real time.
class SlowPage {
public:
    SlowPage(std::string head, std::chrono::milliseconds hold) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 4) != 0)
            return;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, head = std::move(head), hold] {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            char request[4096];
            (void)::recv(c, request, sizeof request, 0);
            const std::string start = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nConnection: close\r\n\r\n" + head;
            (void)::send(c, start.data(), start.size(), MSG_NOSIGNAL);
            std::this_thread::sleep_for(hold);
            const std::string end = "</body></html>";
            (void)::send(c, end.data(), end.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    ~SlowPage()
    {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        ::close(fd_);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

private:
    int fd_;
    int port_ = 0;
    std::thread thread_;
};

class EngineHls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const std::string why = test::runnerTestUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        instance_ = test::instanceName();
    }
    void TearDown() override
    {
        if (runner_.running() && !test::stopRunner(runner_))
            runner_.kill();
    }
    std::string log() const { return dir_.file("run.log"); }

    // The 2 x 2 wall to UDP, the transport stream on `httpPort` and HLS in
    // its /hls/.
    void start()
    {
        std::string profile = test::readyExample(test::examplePath("wall-2x2-udp.ini"), test::buildSamples(),
                                                 "UDP://127.0.0.1:" + std::to_string(test::freeUdpPort()) +
                                                     "?pkt_size=1316");
        profile.replace(profile.find("Listen="), 7, "Listen=127.0.0.1:" + std::to_string(monitorPort_));
        profile += "[Output2]\nURL=HTTP://127.0.0.1:" + std::to_string(httpPort_) +
                   "\nFormat=-vcodec mpeg2video -b:v 4000k -g 12 -acodec mp2 -f mpegts\nRecording=0\n"
                   "[Output3]\nURL=http://127.0.0.1:" + std::to_string(httpPort_) + "/hls/index.m3u8\n"
                   "Format=-c:v libx264 -preset veryfast -b:v 1500k -pix_fmt yuv420p -g 25 -b:a 128k -f hls "
                   "-hls_time 1 -hls_list_size " + std::to_string(kListSize) + "\n";
        std::ofstream(dir_.file("wall.ini")) << profile;
        runner_ = test::startRunner(dir_.file("wall.ini"), instance_, log(), "--no-restart");
        ASSERT_TRUE(runner_.running());
        ASSERT_TRUE(test::waitUntil([&] { return outputState(monitorPort_, 3) == "running" || !runner_.running(); },
                                    90s))
            << test::runCommand("cat '" + log() + "'");
        // The playlist comes with the first whole segment.
        ASSERT_TRUE(test::waitUntil([&] { return get(httpPort_, "/hls/index.m3u8").status == 200; }, 60s))
            << test::runCommand("cat '" + log() + "'");
    }
    std::string playlistUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_) + "/hls/index.m3u8"; }

    test::TempFolder dir_{"tv-hls"};
    std::string instance_;
    platform::Process runner_;
    const int httpPort_ = test::freeTcpPort();
    const int monitorPort_ = test::freeTcpPort();
};

TEST_F(EngineHls, ServedBesideTheTransportStreamBoundedAndReadable)
{
    start();

    const test::HttpAnswer playlist = get(httpPort_, "/hls/index.m3u8");
    EXPECT_EQ(headerValue(playlist, "Content-Type"), "application/vnd.apple.mpegurl");
    EXPECT_EQ(headerValue(playlist, "Cache-Control"), "no-cache");
    const Listed first = listed(playlist.body);
    ASSERT_FALSE(first.names.empty()) << playlist.body;
    const test::HttpAnswer segment = get(httpPort_, "/hls/" + first.names.back());
    EXPECT_EQ(segment.status, 200);
    EXPECT_EQ(headerValue(segment, "Content-Type"), "video/mp2t");
    EXPECT_EQ(headerValue(segment, "Cache-Control"), "max-age=60");
    EXPECT_EQ(segment.body.size(), std::stoul(headerValue(segment, "Content-Length")));
    EXPECT_EQ(get(httpPort_, "/hls/../../etc/passwd").status, 404);
    EXPECT_EQ(get(httpPort_, "/hls/nothing.ts").status, 404);

    // The transport stream on the same port, at any other path.
    test::LoopbackClient::Options o;
    test::LoopbackClient client(static_cast<std::uint16_t>(httpPort_), o);
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(test::waitUntil([&] { return client.data().size() > 100000; }, 30s));
    client.stop();
    EXPECT_EQ(client.data().rfind("HTTP/1.1 200 OK\r\nContent-Type: video/MP2T", 0), 0u);

    // ffprobe and ffmpeg read the playlist from the program's URL.
    EXPECT_EQ(test::probeStreams(playlistUrl(), "codec_name,width,height"),
              (std::vector<std::string>{"h264,720,576", "aac"}));
    const std::string png = dir_.file("hls.png");
    const std::string said = test::runCommand("timeout 60 ffmpeg -nostdin -v error -y -i '" + playlistUrl() +
                                              "' -frames:v 1 '" + png + "' 2>&1");
    EXPECT_TRUE(fs::exists(png) && fs::file_size(png) > 0) << "no picture decoded from the HLS output: " << said;

    // Over many segments the window stays the same size: the playlist lists
    // kListSize segments of 1 to 2 s, and what it dropped goes away.
    std::set<std::string> seen;
    std::size_t largest = 0;
    const auto until = std::chrono::steady_clock::now() + 12s;
    while (std::chrono::steady_clock::now() < until) {
        const Listed now = listed(get(httpPort_, "/hls/index.m3u8").body);
        EXPECT_LE(now.names.size(), std::size_t(kListSize));
        for (double s : now.seconds)
            EXPECT_LE(s, 2.1);
        seen.insert(now.names.begin(), now.names.end());
        largest = std::max(largest, now.names.size());
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(largest, std::size_t(kListSize));
    EXPECT_GT(seen.size(), std::size_t(kListSize) + 3) << "the segments did not move on";
    EXPECT_EQ(get(httpPort_, "/hls/" + first.names.front()).status, 404) << "an old segment is still kept";

    const std::string metrics = get(monitorPort_, "/metrics").body;
    EXPECT_NE(metrics.find("tilvaron_output_state{output=\"3\",scheme=\"http\",state=\"running\"} 1"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("index.m3u8"), std::string::npos);

    const auto end = test::stopRunner(runner_);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited && end->code == 0);
}

TEST_F(EngineHls, ChromiumPlaysIt)
{
    if (!test::haveTool("chromium"))
        GTEST_SKIP() << "chromium (Debian package chromium) is not installed: HLS is not played in a browser";
    start();
    // A page whose video element plays the program's playlist; it writes
    // the element's time into the page every 500 ms for 10 s.
    SlowPage page("<!DOCTYPE html><html><body><video id=v muted autoplay src=\"" + playlistUrl() +
                      "\"></video><pre id=t></pre><script>const v = document.getElementById('v');"
                      "setInterval(() => { document.getElementById('t').textContent += "
                      "v.currentTime.toFixed(2) + ' '; }, 500);</script>",
                  10s);
    const std::string dom =
        test::chromium(dir_.path() / "browser", "--autoplay-policy=no-user-gesture-required --dump-dom " + page.url());
    const std::size_t at = dom.find("<pre id=\"t\">");
    ASSERT_NE(at, std::string::npos) << dom;
    std::istringstream times(dom.substr(at + 12, dom.find("</pre>", at) - at - 12));
    std::vector<double> t;
    for (double x; times >> x;)
        t.push_back(x);
    ASSERT_FALSE(t.empty()) << dom;
    EXPECT_GT(t.back(), 1.0) << "the video element did not advance: " << dom;
}

} // namespace
