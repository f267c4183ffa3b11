// The HTTP output does not wait for the main thread: a run with an "http://"
// output, real Players and moving sources, whose main thread is blocked for
// 3 s while a real ffmpeg client records the stream and a raw client times
// every arrival. The recording has no continuity-counter gap, nothing
// arrives more than a second late, and the ring file grows meanwhile.

#include "engine/TDM.h"
#include "httpserver/OutputThread.h"
#include "platform/Paths.h"

#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/QtEventPump.h"
#include "support/TempFolder.h"
#include "support/TsContinuity.h"
#include "support/WholeFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Connects to the stream and reads it to the end, noting the longest time
// between two arrivals inside a window the test marks.
class ArrivalClock {
public:
    explicit ArrivalClock(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        reader_ = std::thread([this] { read(); });
    }
    ~ArrivalClock()
    {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    bool connected() const { return connected_; }
    // Starts a new window (the longest wait counted from zero) or ends it.
    void watch(bool on)
    {
        std::lock_guard g(lock_);
        watching_ = on;
        if (on) {
            last_ = Clock::now();
            longest_ = {};
        }
    }
    Clock::duration longestWait() const
    {
        std::lock_guard g(lock_);
        return longest_;
    }
    std::size_t bytes() const { return bytes_.load(); }

private:
    void read()
    {
        char buf[65536];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return;
            bytes_ += static_cast<std::size_t>(n);
            std::lock_guard g(lock_);
            const auto now = Clock::now();
            if (watching_)
                longest_ = std::max(longest_, now - last_);
            last_ = now;
        }
    }

    int fd_ = -1;
    bool connected_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> bytes_{0};
    mutable std::mutex lock_;
    bool watching_ = false;
    Clock::time_point last_{};
    Clock::duration longest_{};
    std::thread reader_;
};

std::uintmax_t sizeOf(const fs::path& file)
{
    std::error_code ec;
    const auto n = fs::file_size(file, ec);
    return ec ? 0 : n;
}

} // namespace

TEST(EngineOutputThread, ABlockedMainThreadDoesNotHoldUpTheHttpOutput)
{
    tv::test::app();
    if (!tv::test::haveTool("ffmpeg") || !tv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
    tv::test::TempFolder dir("tv_output_thread");
    // Moving pictures, so the encoder writes steadily.
    for (int i = 1; i <= 2; ++i) {
        const std::string made = tv::test::runCommand(
            "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 60 -c:v mpeg2video -b:v 800k -f mpegts '" +
            (dir.path() / ("moving" + std::to_string(i) + ".ts")).string() + "' 2>&1");
        ASSERT_EQ(made, "");
    }
    const int port = tv::test::freeTcpPort();
    const fs::path profile = dir.path() / "busy.ini";
    std::ofstream(profile) << "[Output]\nURL=http://127.0.0.1:" << port
                           << "\nWidth=640\nHeight=240\nColumns=2\nRows=1\nBorder=2\n"
                              "Format=-vcodec mpeg2video -b:v 2000k -f mpegts\nBorderColor=clBlack\n"
                              "[Main]\nURL=\nWidth=2\nHeight=2\nLeft=0\nTop=0\n"
                              "[Players]\nCount=2\nAudio=0\nChangeMode=0\nChangeInterval=600\n[Sources]\nCount=2\n"
                              "[Source1]\nURL="
                           << (dir.path() / "moving1.ts").string() << "\nTitle=One\n[Source2]\nURL="
                           << (dir.path() / "moving2.ts").string()
                           << "\nTitle=Two\n[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                              "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=0\n";

    tv::TDM dm;
    dm.InstanceName = tv::test::instanceName();
    ASSERT_TRUE(dm.Init(profile.string(), "Tilvaron")) << dm.LastError();
    ASSERT_NE(dm.HttpOutput(), nullptr);
    const fs::path ring = fs::path(tv::platform::programFolder()) / "tmp" / dm.InstanceName;

    // A real client records 8 s of the stream; a raw one times the arrivals.
    const fs::path recording = dir.path() / "recording.ts";
    std::thread recorder([&] {
        tv::test::runCommand("timeout 60 ffmpeg -v error -y -i http://127.0.0.1:" + std::to_string(port) +
                             " -t 8 -map 0 -c copy -f mpegts '" + recording.string() + "' 2>&1");
    });
    ArrivalClock arrivals(port);
    ASSERT_TRUE(arrivals.connected());
    ASSERT_TRUE(tv::test::pumpUntil([&] { return arrivals.bytes() > 100000 && dm.HttpOutput()->clientCount() >= 2; }));

    // The same 3 s with the main thread free, as the measure of what this
    // machine's load alone does to the arrivals.
    arrivals.watch(true);
    tv::test::pumpFor(3s);
    arrivals.watch(false);
    const Clock::duration freeWait = arrivals.longestWait();

    // The main thread is blocked for 3 s: no events, no timers, nothing.
    const std::uintmax_t ringBefore = sizeOf(ring / "0.mpg");
    arrivals.watch(true);
    std::this_thread::sleep_for(3s);
    arrivals.watch(false);
    const std::uintmax_t ringAfter = sizeOf(ring / "0.mpg");

    tv::test::pumpFor(1s);
    recorder.join();
    dm.EndRun(tv::kExitStopped, "test over");

    // Nothing waits for the main thread: no pause beyond a second, or beyond
    // what the load alone made while the main thread was free.
    const Clock::duration allowed = std::max<Clock::duration>(1s, freeWait + 500ms);
    EXPECT_LT(arrivals.longestWait(), allowed)
        << "the stream paused while the main thread was blocked (free: "
        << std::chrono::duration_cast<std::chrono::milliseconds>(freeWait).count() << " ms)";
    EXPECT_GT(ringAfter, ringBefore + 100000) << "the recording stopped while the main thread was blocked";
    const std::string ts = tv::test::readBytes(recording);
    ASSERT_GT(ts.size(), 100000u);
    EXPECT_EQ(tv::test::continuityGaps(ts), 0);
    std::error_code ec;
    fs::remove_all(ring, ec);
}
