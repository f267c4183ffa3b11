// Several destinations of one encoder task, each with a real peer: files,
// an RTMP server that comes late and goes away, SRT in both modes with the
// ffmpeg command line on the other side. A destination that fails is closed
// and opened again on its own; the others never notice.
#include "media/OutputCounters.h"
#include "media/OutputMuxer.h"
#include "media/TFFEncoder.h"
#include "platform/Process.h"
#include "support/ChildEnd.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace tv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using media::OutputCounters;
using media::OutputState;
using platform::Process;

namespace {

constexpr const char* kMpeg2 = "-c:v mpeg2video -b:v 1000k -c:a mp2 -f mpegts";

TEST(MediaOutputRetry, DelaysDoubleUpToThirtySeconds)
{
    const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(media::OutputMuxer::retryDelay(i).count(), expected[i]) << i;
}

TEST(MediaOutputRetry, ListenersAndFilesAreToldByTheirUrl)
{
    struct Case {
        const char* url;
        bool listener;
        bool file;
    };
    const Case cases[] = {
        {"srt://:9000?mode=listener&latency=200000", true, false},
        {"srt://127.0.0.1:9000?mode=caller", false, false},
        {"srt://127.0.0.1:9000?latency=1&mode=listener", true, false},
        {"rtmp://0.0.0.0:1935/live/key?listen=1", true, false},
        {"tcp://0.0.0.0:9000?listen=0", false, false},
        {"udp://239.1.1.1:1234?pkt_size=1316", false, false},
        {"/srv/rec/wall.ts", false, true},
        {"file:/srv/rec/wall.ts", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(media::OutputMuxer::isListenerUrl(c.url), c.listener) << c.url;
        EXPECT_EQ(media::OutputMuxer::isFileUrl(c.url), c.file) << c.url;
    }
}

class MediaOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!test::haveTool("ffprobe") || !test::haveTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
        source_ = (dir_.path() / "src.ts").string();
        test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25:duration=120 -f lavfi -i "
                         "sine=frequency=440:sample_rate=48000:duration=120 -c:v mpeg2video -q:v 8 -c:a mp2 '" +
                         source_ + "'");
        ASSERT_TRUE(fs::exists(source_));
        enc_.TriggerEventInMainThread = false;
        enc_.ReadTimeout = -1;
        enc_.OnTerminate = [this](TFFEncoder*, const TTerminateInfo& i) {
            endError_ = i.ErrorMessage;
            ended_ = true;
        };
        // Read in real time, as a live wall is made.
        ASSERT_EQ(enc_.AddTask(source_, {"-re"}), 0) << enc_.LastErrMsg();
    }
    void TearDown() override { enc_.Abort(); }

    std::shared_ptr<OutputCounters> add(const std::string& url, const std::string& format, bool first = false)
    {
        auto c = std::make_shared<OutputCounters>();
        const int r = first ? enc_.SetOutput(0, url, {"-filter_complex \"[0:v] null\" -map 0:a " + format}, c)
                            : enc_.AddOutput(0, url, {format}, c);
        EXPECT_EQ(r, 0) << enc_.LastErrMsg();
        return c;
    }
    // The largest step between two pictures of a recording, in seconds.
    static double largestGap(const std::string& file)
    {
        std::istringstream in(test::runCommand("ffprobe -v error -select_streams v -show_entries packet=pts_time "
                                               "-of csv=p=0 '" + file + "'"));
        std::vector<double> t;
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                t.push_back(std::atof(line.c_str()));
        std::sort(t.begin(), t.end());
        double gap = t.size() < 2 ? 1e9 : 0;
        for (size_t i = 1; i < t.size(); ++i)
            gap = std::max(gap, t[i] - t[i - 1]);
        return gap;
    }
    Process spawnFfmpeg(const std::string& args)
    {
        auto p = Process::spawn("/bin/sh", {"-c", "exec ffmpeg -nostdin -v error -y " + args + " > /dev/null 2>&1"});
        EXPECT_TRUE(p.ok());
        return std::move(p.value());
    }

    test::TempFolder dir_{"tv_outputs"};
    std::string source_;
    TFFEncoder enc_;
    std::atomic<bool> ended_{false};
    std::string endError_;
};

// Two files of one Format share an encoding; a third Format gets its own
// (H.264 at another size). Each file is whole, from the first picture.
TEST_F(MediaOutputs, EveryOutputGetsTheWholeStream)
{
    const std::string a = (dir_.path() / "a.ts").string(), b = (dir_.path() / "b.ts").string(),
                      c = (dir_.path() / "c.mp4").string();
    auto ca = add(a, kMpeg2, true);
    auto cb = add(b, kMpeg2);
    auto cc = add(c, "-c:v libx264 -preset ultrafast -s 160x120 -c:a aac -f mp4");
    EXPECT_LT(enc_.AddOutput(0, (dir_.path() / "d.ts").string(), {"-map 0:a -f mpegts"}), 0);
    EXPECT_NE(enc_.LastErrMsg().find("-map"), std::string::npos) << enc_.LastErrMsg();
    ASSERT_TRUE(enc_.Start(1));
    ASSERT_TRUE(test::waitUntil([&] { return cb->bytes() > 200000 && cc->bytes() > 0; }, 60s));
    enc_.Stop(true);
    EXPECT_EQ(endError_, "");
    for (const auto& [file, streams] :
         std::vector<std::pair<std::string, std::vector<std::string>>>{{a, {"mpeg2video,320,240", "mp2"}},
                                                                       {b, {"mpeg2video,320,240", "mp2"}},
                                                                       {c, {"h264,160,120", "aac"}}}) {
        SCOPED_TRACE(file);
        EXPECT_EQ(test::probeStreams(file, "codec_name,width,height"), streams);
        EXPECT_LT(largestGap(file), 0.1);
    }
    for (const auto& counters : {ca, cb, cc})
        EXPECT_EQ(counters->failures(), 0u) << counters->lastError();
    // The encoder of a.ts and b.ts is one: they carry the same pictures.
    EXPECT_EQ(test::probeStreams(a, "nb_read_packets", "-count_packets -select_streams v"),
              test::probeStreams(b, "nb_read_packets", "-count_packets -select_streams v"));
}

// MPEG-2 without B pictures is marked low-delay, so that a receiver shows
// each picture as it comes rather than one later; a Format that asks for B
// pictures still gets them.
TEST_F(MediaOutputs, Mpeg2IsLowDelayUnlessTheFormatAsksForBPictures)
{
    const std::string plain = (dir_.path() / "plain.ts").string(), withB = (dir_.path() / "b.ts").string();
    add(plain, kMpeg2, true);
    auto cb = add(withB, "-c:v mpeg2video -bf 2 -b:v 1000k -f mpegts");
    ASSERT_TRUE(enc_.Start(1));
    ASSERT_TRUE(test::waitUntil([&] { return cb->bytes() > 100000; }, 60s));
    enc_.Stop(true);
    EXPECT_EQ(endError_, "");
    EXPECT_EQ(cb->failures(), 0u) << cb->lastError();
    EXPECT_EQ(test::probeStreams(plain, "codec_name,has_b_frames", "-select_streams v"),
              (std::vector<std::string>{"mpeg2video,0"}));
    EXPECT_EQ(test::probeStreams(withB, "codec_name,has_b_frames", "-select_streams v"),
              (std::vector<std::string>{"mpeg2video,1"}));
}

// An RTMP server that is not there yet, then takes the stream, then goes
// away: the RTMP output fails, reconnects and fails again, each time on its
// own; the file next to it has no gap.
TEST_F(MediaOutputs, AnRtmpServerThatComesAndGoesLeavesTheOthers)
{
    const int port = test::freeTcpPort();
    const std::string file = (dir_.path() / "steady.ts").string();
    const std::string got = (dir_.path() / "rtmp.flv").string();
    auto steady = add(file, kMpeg2, true);
    auto rtmp = add("rtmp://127.0.0.1:" + std::to_string(port) + "/live/wall",
                    "-c:v libx264 -preset ultrafast -g 25 -c:a aac -f flv");
    ASSERT_TRUE(enc_.Start(1));
    ASSERT_TRUE(test::waitUntil([&] { return rtmp->failures() > 0; }, 60s)) << "nobody listens, yet no failure";
    EXPECT_EQ(rtmp->state(), OutputState::Failed);
    EXPECT_FALSE(rtmp->lastError().empty());

    Process server = spawnFfmpeg("-listen 1 -timeout 60 -i rtmp://127.0.0.1:" + std::to_string(port) +
                                 "/live/wall -t 3 -c copy '" + got + "'");
    ASSERT_TRUE(test::waitUntil([&] { return rtmp->state() == OutputState::Running; }, 60s))
        << rtmp->lastError();
    ASSERT_TRUE(test::waitForEnd(server, 60s)) << "the server received nothing";
    EXPECT_EQ(test::probeStreams(got, "codec_name,width,height"),
              (std::vector<std::string>{"h264,320,240", "aac"}));
    // The server has gone: a failure of its own, the file goes on; a server
    // that comes back gets the stream again.
    const auto before = rtmp->failures();
    ASSERT_TRUE(test::waitUntil([&] { return rtmp->failures() > before; }, 60s));
    const std::string again = (dir_.path() / "again.flv").string();
    Process back = spawnFfmpeg("-listen 1 -timeout 60 -i rtmp://127.0.0.1:" + std::to_string(port) +
                               "/live/wall -t 2 -c copy '" + again + "'");
    ASSERT_TRUE(test::waitForEnd(back, 90s)) << "the returned server received nothing";
    EXPECT_EQ(test::probeStreams(again, "codec_name"), (std::vector<std::string>{"h264", "aac"}));
    EXPECT_GE(rtmp->reconnects(), 1u);
    EXPECT_FALSE(ended_) << endError_;
    enc_.Stop(true);
    EXPECT_EQ(steady->failures(), 0u) << steady->lastError();
    EXPECT_LT(largestGap(file), 0.1);
}

// An SRT listener waits for callers without failing; a caller that leaves
// is no failure and the next caller gets the stream too.
TEST_F(MediaOutputs, SrtListenerServesOneCallerAfterAnother)
{
    const int port = test::freeUdpPort();
    auto srt = add("srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&latency=120000", kMpeg2, true);
    ASSERT_TRUE(enc_.Start(1));
    std::this_thread::sleep_for(3s);
    EXPECT_EQ(srt->state(), OutputState::Listening);
    for (int caller = 1; caller <= 2; ++caller) {
        SCOPED_TRACE(caller);
        const std::string got = (dir_.path() / ("caller" + std::to_string(caller) + ".ts")).string();
        Process p = spawnFfmpeg("-i 'srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&latency=120000' -t 3 "
                                "-map 0 -c copy '" + got + "'");
        ASSERT_TRUE(test::waitForEnd(p, 60s)) << "the caller received nothing";
        EXPECT_EQ(test::probeStreams(got, "codec_name,width,height"),
                  (std::vector<std::string>{"mpeg2video,320,240", "mp2"}));
        ASSERT_TRUE(test::waitUntil([&] { return srt->state() == OutputState::Listening; }, 30s));
    }
    EXPECT_EQ(srt->failures(), 0u) << srt->lastError();
    EXPECT_GE(srt->reconnects(), 1u);
    EXPECT_FALSE(ended_) << endError_;
}

// An SRT caller whose listener is not there yet keeps trying; the
// passphrase goes through to the connection.
TEST_F(MediaOutputs, SrtCallerReachesALateListener)
{
    const int port = test::freeUdpPort();
    const std::string got = (dir_.path() / "srt.ts").string();
    const std::string secret = "passphrase=correcthorse1&pbkeylen=16";
    auto srt = add("srt://127.0.0.1:" + std::to_string(port) + "?mode=caller&" + secret, kMpeg2, true);
    ASSERT_TRUE(enc_.Start(1));
    ASSERT_TRUE(test::waitUntil([&] { return srt->failures() > 0; }, 60s));
    Process listener = spawnFfmpeg("-i 'srt://127.0.0.1:" + std::to_string(port) + "?mode=listener&" + secret +
                                   "' -t 3 -map 0 -c copy '" + got + "'");
    ASSERT_TRUE(test::waitForEnd(listener, 90s)) << "the listener received nothing";
    EXPECT_EQ(test::probeStreams(got, "codec_name,width,height"),
              (std::vector<std::string>{"mpeg2video,320,240", "mp2"}));
    EXPECT_FALSE(ended_) << endError_;
}

// HLS into memory: every file is handed over whole, a playlist only names
// segments handed over before it, nothing reaches the disk; a destination
// that refuses a file fails that output alone, which is opened again.
TEST_F(MediaOutputs, HlsFilesGoToMemoryWholeAndARefusalFailsThatOutputOnly)
{
    std::mutex mutex;
    std::vector<std::string> handed;   // names, in order
    std::vector<std::string> problems;
    std::string lastSegment;
    const media::OutputFiles keep = [&](const std::string& name, media::OutputFileBytes bytes, std::string&) {
        std::lock_guard lock(mutex);
        if (name.ends_with(".m3u8")) {
            std::istringstream lines(std::string(bytes->begin(), bytes->end()));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty() && line[0] != '#' &&
                    std::find(handed.begin(), handed.end(), line) == handed.end())
                    problems.push_back("the playlist names " + line + " before it was whole");
        } else {
            std::ofstream((dir_.path() / "last.ts").string(), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        }
        handed.push_back(name);
        return true;
    };
    int refusedAfter = 2;
    const media::OutputFiles refuse = [&](const std::string&, media::OutputFileBytes, std::string& error) {
        error = "no room";
        return refusedAfter-- > 0;
    };
    const std::string hls = "-c:v libx264 -preset ultrafast -g 25 -c:a aac -f hls -hls_time 1 -hls_list_size 3";
    const std::string a = (dir_.path() / "a.ts").string();
    auto ca = add(a, kMpeg2, true);
    auto ch = std::make_shared<OutputCounters>();
    ASSERT_EQ(enc_.AddOutput(0, "index.m3u8", {hls}, ch, keep), 0) << enc_.LastErrMsg();
    auto cr = std::make_shared<OutputCounters>();
    ASSERT_EQ(enc_.AddOutput(0, "index.m3u8", {hls + " -b:v 300k"}, cr, refuse), 0) << enc_.LastErrMsg();
    ASSERT_TRUE(enc_.Start(1));
    ASSERT_TRUE(test::waitUntil([&] { return cr->failures() > 0; }, 60s));
    EXPECT_EQ(cr->lastError(), "no room");
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return handed.size() > 8;
    }, 60s));
    EXPECT_EQ(ch->state(), OutputState::Running);
    EXPECT_EQ(ca->state(), OutputState::Running);
    EXPECT_EQ(ch->failures(), 0u);
    enc_.Stop(true);
    EXPECT_EQ(endError_, "");
    std::lock_guard lock(mutex);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(test::probeStreams((dir_.path() / "last.ts").string(), "codec_name,width,height"),
              (std::vector<std::string>{"h264,320,240", "aac"}));
    EXPECT_FALSE(fs::exists("index.m3u8"));
    EXPECT_FALSE(fs::exists(media::OutputMuxer::kMemoryFolder));
}

} // namespace
