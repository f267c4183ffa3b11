// One wall, four outputs, run with tilvaron-run and real Players: UDP and
// the built-in HTTP server (one encoding for both), an SRT listener nobody
// calls for a while, and an RTMP server that is not there. The dead RTMP
// output is closed, logged and retried alone; the watchdog leaves the run
// alone while other outputs go out; the UDP and HTTP streams have no gap;
// /status and /metrics show every output.
#include "integration/httpserver/HttpExchange.h"
#include "integration/httpserver/LoopbackClient.h"
#include "platform/Process.h"
#include "support/ChildEnd.h"
#include "support/ExampleProfiles.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"
#include "support/TsContinuity.h"
#include "support/UdpCapture.h"
#include "support/WholeFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {


// Sends one GET over loopback and returns only the body, so a status code or header that differs
// goes unseen by callers.
std::string httpGet(int port, const std::string& path)
{
    return test::httpExchange(static_cast<std::uint16_t>(port),
                              "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        .body;
}

// Output number -> its object in /status.
std::map<int, QJsonObject> outputsOf(int monitorPort)
{
    // Keyed by each object's own "output" number, not its place in the array; a reply that is not
    // JSON or lacks output.outputs gives an empty map.
    std::map<int, QJsonObject> m;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(httpGet(monitorPort, "/status")));
    for (const QJsonValue& v : doc.object()["output"].toObject()["outputs"].toArray())
        m[v.toObject()["output"].toInt()] = v.toObject();
    return m;
}

// An empty string while the monitor does not answer or has not listed the output yet, so a
// waitUntil on it simply keeps polling.
std::string stateOf(int monitorPort, int output)
{
    auto m = outputsOf(monitorPort);
    return m.count(output) ? m[output]["state"].toString().toStdString() : std::string();
}

// Each test gets its own temporary folder and instance name; TearDown stops a runner still alive,
// and kills it only when the stop fails.
class EngineOutputs : public ::testing::Test {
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

    test::TempFolder dir_{"tv-outputs"};
    std::string instance_;
    platform::Process runner_;
};

TEST_F(EngineOutputs, OneDeadOutputLeavesTheOthers)
{
    test::UdpCapture udp;
    const int httpPort = test::freeTcpPort();
    const int srtPort = test::freeUdpPort();
    const int rtmpPort = test::freeTcpPort();
    const int monitorPort = test::freeTcpPort();
    const std::string mpeg2 = "-vcodec mpeg2video -b:v 4000k -maxrate 4000k -bufsize 1835k -g 12 -acodec mp2 "
                              "-b:a 192k -f mpegts";
    // Starts from the 2x2 UDP example with built samples as sources; its single output sends
    // 1316-byte packets to the capture port.
    std::string profile = test::readyExample(test::examplePath("wall-2x2-udp.ini"), test::buildSamples(),
                                             "UDP://127.0.0.1:" + std::to_string(udp.port()) + "?pkt_size=1316");
    profile.replace(profile.find("Listen="), 7, "Listen=127.0.0.1:" + std::to_string(monitorPort));
    // Outputs 2 to 4 are appended as their own sections: HTTP, which also records into the "rec"
    // folder, an SRT listener, and RTMP with H.264 and AAC in FLV to a port nobody serves yet.
    profile += "[Output2]\nURL=HTTP://127.0.0.1:" + std::to_string(httpPort) + "\nFormat=" + mpeg2 +
               "\nRecording=" + dir_.file("rec") + "\n" +
               "[Output3]\nURL=srt://127.0.0.1:" + std::to_string(srtPort) + "?mode=listener\nFormat=" + mpeg2 + "\n" +
               "[Output4]\nURL=rtmp://127.0.0.1:" + std::to_string(rtmpPort) + "/live/wall\n"
               "Format=-c:v libx264 -preset ultrafast -g 25 -c:a aac -f flv\n";
    std::ofstream(dir_.file("wall.ini")) << profile;
    // With --no-restart a watchdog restart would end the process instead, which the running check
    // after the capture would catch.
    runner_ = test::startRunner(dir_.file("wall.ini"), instance_, log(), "--no-restart");
    ASSERT_TRUE(runner_.running());
    // Also stops waiting when the runner exits, so a failed start fails fast instead of after 60
    // s.
    ASSERT_TRUE(test::waitUntil([&] { return test::isListening(httpPort) || !runner_.running(); }, 60s));
    ASSERT_TRUE(test::waitUntil([&] { return stateOf(monitorPort, 1) == "running"; }, 60s))
        << test::runCommand("cat '" + log() + "'");

    // 20 s of the HTTP stream, as it comes, and 20 s of UDP beside it: past
    // the watchdog's 10 s with the RTMP output dead all along.
    test::LoopbackClient::Options o;
    test::LoopbackClient client(static_cast<std::uint16_t>(httpPort), o);
    ASSERT_TRUE(client.connected());
    // Blocks for the 20 s of UDP while the HTTP client keeps reading on its own.
    const std::size_t udpBytes = udp.captureTo(dir_.file("udp.ts"), 20s);
    client.stop();
    ASSERT_TRUE(runner_.running()) << test::runCommand("cat '" + log() + "'");

    // Drops the HTTP response headers and trims to whole 188-byte TS packets: 1,000,100 bytes keep
    // 5319 packets, 999,972 bytes.
    std::string http = client.data().substr(client.data().find("\r\n\r\n") + 4);
    http.resize(http.size() / 188 * 188);
    EXPECT_GT(http.size(), 1000000u);
    EXPECT_EQ(test::continuityGaps(http), 0) << "the HTTP stream has gaps";
    std::ofstream(dir_.file("http.ts"), std::ios::binary) << http;
    EXPECT_GT(udpBytes, 1000000u);
    // 0.mpg is the ring file inside the Recording folder given to output 2.
    EXPECT_GT(fs::file_size(dir_.file("rec/0.mpg")), 1000000u) << "the HTTP output records where it is told";
    for (const char* file : {"udp.ts", "http.ts"}) {
        SCOPED_TRACE(file);
        // UDP and HTTP share one encoding, so both must show the same MPEG-2 720x576 video and MP2
        // audio.
        EXPECT_EQ(test::probeStreams(dir_.file(file), "codec_name,width,height"),
                  (std::vector<std::string>{"mpeg2video,720,576", "mp2"}));
    }

    auto outputs = outputsOf(monitorPort);
    // The count is checked first because std::map's operator[] below would add an empty object for
    // a missing output.
    ASSERT_EQ(outputs.size(), 4u);
    EXPECT_EQ(outputs[1]["scheme"].toString(), "udp");
    EXPECT_EQ(outputs[2]["state"].toString(), "running");
    EXPECT_EQ(outputs[3]["state"].toString(), "listening");
    EXPECT_EQ(outputs[4]["state"].toString(), "failed");
    EXPECT_FALSE(outputs[4]["lastError"].toString().isEmpty());
    EXPECT_EQ(outputs[1]["lastError"].toString(), "");
    EXPECT_GT(outputs[2]["bytes"].toDouble(), 1e6);
    const std::string metrics = httpGet(monitorPort, "/metrics");
    // The failed RTMP output must appear as a labelled gauge set to 1.
    EXPECT_NE(metrics.find("tilvaron_output_state{output=\"4\",scheme=\"rtmp\",state=\"failed\"} 1"), std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("/live/wall"), std::string::npos) << "an output's URL stays out of the metrics";

    // A caller gets the SRT output; the listener waits again after it.
    const std::string srt = dir_.file("srt.ts");
    // Acts as the SRT caller for 3 s of the stream; timeout caps a hang at 60 s.
    test::runCommand("timeout 60 ffmpeg -nostdin -v error -y -i 'srt://127.0.0.1:" + std::to_string(srtPort) +
                     "?mode=caller' -t 3 -map 0 -c copy '" + srt + "' 2>&1");
    EXPECT_EQ(test::probeStreams(srt, "codec_name,width,height"),
              (std::vector<std::string>{"mpeg2video,720,576", "mp2"}));
    EXPECT_TRUE(test::waitUntil([&] { return stateOf(monitorPort, 3) == "listening"; }, 30s));

    // The RTMP server comes: the output is back within its longest pause.
    const std::string rtmp = dir_.file("rtmp.flv");
    // exec makes the spawned pid ffmpeg itself; it listens as an RTMP server for up to 90 s and
    // copies 3 s of whatever the engine sends.
    auto server = platform::Process::spawn(
        "/bin/sh", {"-c", "exec ffmpeg -nostdin -v error -y -listen 1 -timeout 90 -i rtmp://127.0.0.1:" +
                              std::to_string(rtmpPort) + "/live/wall -t 3 -c copy '" + rtmp + "' > /dev/null 2>&1"});
    ASSERT_TRUE(server.ok());
    // The server ends only after its 3 s are written, so an end within 90 s means the engine
    // reconnected output 4 on its own.
    ASSERT_TRUE(test::waitForEnd(server.value(), 90s)) << "the RTMP server received nothing";
    EXPECT_EQ(test::probeStreams(rtmp, "codec_name,width,height"),
              (std::vector<std::string>{"h264,720,576", "aac"}));

    // A stop must still end with exit code 0 after an output failed along the way.
    const auto end = test::stopRunner(runner_);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited && end->code == 0);
    const std::string text = test::runCommand("cat '" + log() + "'");
    EXPECT_NE(text.find("Output 4 (rtmp) failed: "), std::string::npos) << text;
    EXPECT_NE(text.find("Output 4 (rtmp) is running again"), std::string::npos) << text;
    // The watchdog's timeout line must be absent: a dead output alone never trips it while other
    // outputs keep sending.
    EXPECT_EQ(text.find("Time out error!"), std::string::npos) << text;
    EXPECT_EQ(text.find("/live/wall"), std::string::npos) << "an output's URL stays out of the log";
}

} // namespace
