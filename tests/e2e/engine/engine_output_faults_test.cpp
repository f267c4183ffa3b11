// Outputs as operators set them up, run with tilvaron-run and real Players:
// a file path keeps its letter case, the operator's own codecs stand (H.264
// and AAC in FLV), a main picture of 0 x 0 runs, an output whose disk fills
// up is a failure (exit code 4, or a restart in place), and two HTTP instances from one
// program folder each record in a ring of their own.

#include "platform/Paths.h"
#include "platform/Process.h"

#include "support/ChildEnd.h"
#include "support/ColourClip.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"
#include "support/WholeFile.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kBin = TILVARON_BIN_DIR;
const test::Colour kColours[] = {{"red", {255, 0, 0}}, {"blue", {0, 0, 255}}};

struct Output {
    std::string url;
    std::string format = "-vcodec mpeg2video -b:v 2000k -f mpegts";
    int audio = 0;
    std::string mainSize = "Width=96\nHeight=72";
};

class EngineOutputFaults : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!test::haveTool("ffmpeg") || !test::haveTool("ffprobe"))
            return;
        clips_ = new test::TempFolder("tv_output_faults_clips");
        for (const auto& c : kColours)
            test::makeColourClip(c, clip(c.name));
    }
    static void TearDownTestSuite()
    {
        delete clips_;
        clips_ = nullptr;
    }
    static std::string clip(const std::string& colour) { return (clips_->path() / (colour + ".ts")).string(); }

    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
            GTEST_SKIP() << "Player and tilvaron-run are not built in " << kBin;
        if (!clips_)
            GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
    }

    void TearDown() override
    {
        for (platform::Process* p : running_)
            if (p->running()) {
                ::kill(p->pid(), SIGTERM);
                test::endOf(*p, 30s);
            }
        // A restarted runner is no child of ours: stop it by its profile.
        for (const fs::path& profile : profiles_)
            for (pid_t pid : test::processesWith(profile.string()))
                ::kill(pid, SIGTERM);
    }

    // Two players side by side, red and blue, over a white base.
    fs::path writeProfile(const std::string& name, const Output& o)
    {
        const fs::path profile = dir / (name + ".ini");
        std::ofstream(profile) << "[Output]\nURL=" << o.url << "\nWidth=640\nHeight=240\nColumns=2\nRows=1\nBorder=2\n"
                               << "Format=" << o.format << "\nBorderColor=clWhite\n[Main]\nURL=\n"
                               << o.mainSize << "\nLeft=0\nTop=0\n[Players]\nCount=2\nAudio=" << o.audio
                               << "\nChangeMode=0\nChangeInterval=600\n[Sources]\nCount=2\n[Source1]\nURL="
                               << clip("red") << "\nTitle=\n[Source2]\nURL=" << clip("blue")
                               << "\nTitle=\n[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                                  "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=0\n";
        profiles_.push_back(profile);
        return profile;
    }

    static platform::Process start(const fs::path& profile, const std::string& instance, const fs::path& log,
                                   const std::string& options = "")
    {
        platform::Process runner = test::startRunner(profile, instance, log, options);
        EXPECT_TRUE(runner.running());
        return runner;
    }

    // Runs `profile` for `seconds` once the encoder runs, then stops it.
    std::string runFor(const fs::path& profile, std::chrono::seconds seconds)
    {
        const fs::path log = dir / (profile.stem().string() + ".log");
        platform::Process runner = start(profile, test::instanceName(), log);
        running_.push_back(&runner);
        test::waitUntil([&] { return test::readBytes(log).find("Starting ...") != std::string::npos; }, 30s);
        std::this_thread::sleep_for(seconds);
        ::kill(runner.pid(), SIGTERM);
        const platform::ExitStatus st = test::endOf(runner, 30s);
        running_.clear();
        const std::string text = test::readBytes(log);
        EXPECT_TRUE(st.exited && st.code == 0) << text;
        return text;
    }

    static test::TempFolder* clips_;
    test::TempFolder folder{"tv_output_faults"};
    const fs::path dir = folder.path();
    std::vector<platform::Process*> running_;
    std::vector<fs::path> profiles_;
};

test::TempFolder* EngineOutputFaults::clips_ = nullptr;

} // namespace

TEST_F(EngineOutputFaults, FileOutputsAsTheOperatorTypedThem)
{
    fs::create_directories(dir / "Walls");
    struct Case {
        const char* what;
        Output output;
        std::vector<std::string> streams;
    };
    const Case cases[] = {
        {"a path with upper-case letters", {(dir / "Walls" / "Out.ts").string()}, {"mpeg2video,640,240"}},
        {"H.264 and AAC in FLV",
         {(dir / "Out.flv").string(), "-vcodec libx264 -preset ultrafast -acodec aac -f flv", 1},
         {"h264,640,240", "aac"}},
        {"a main picture of 0 x 0", {(dir / "Zero.ts").string(), {}, 0, "Width=0\nHeight=0"}, {"mpeg2video,640,240"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string log = runFor(writeProfile("file" + std::to_string(n++), c.output), 4s);
        ASSERT_TRUE(fs::exists(c.output.url)) << log;
        EXPECT_EQ(test::probeStreams(c.output.url, "codec_name,width,height"), c.streams) << log;
        // The cells show their sources over the base.
        auto rgb = test::decodeRgb(c.output.url, 75, 640, 240, (dir / "frame.rgb").string());
        ASSERT_FALSE(rgb.empty()) << log;
        const std::pair<int, int> centres[] = {{160, 120}, {480, 120}};
        for (int i = 0; i < 2; ++i) {
            const auto px = test::rgbAt(rgb, 640, centres[i].first, centres[i].second);
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(px[ch], kColours[i].rgb[ch], 40) << kColours[i].name;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "walls" / "out.ts")) << "the path was lower-cased";
}

// A file output on a disk that fills up: the encoder fails, which is no end
// of encoding: exit code 4 without restart, a new run in place with it.
TEST_F(EngineOutputFaults, AFullDiskIsAFailure)
{
    const fs::path disk = dir / "small";
    fs::create_directories(disk);
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno) << ")";
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{disk};

    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "with restart" : "--no-restart");
        for (const auto& e : fs::directory_iterator(disk))
            fs::remove(e.path());
        const fs::path profile = writeProfile(restart ? "full-restart" : "full", {(disk / "out.ts").string()});
        const fs::path log = dir / (profile.stem().string() + ".log");
        platform::Process runner = start(profile, test::instanceName(), log, restart ? "" : "--no-restart");
        running_.push_back(&runner);
        if (restart) {
            // The run starts again in the same process; a stop then ends it.
            EXPECT_TRUE(test::waitUntil(
                [&] { return test::readBytes(log).find("Restarting in place") != std::string::npos; }, 90s));
            EXPECT_TRUE(runner.running());
            ::kill(runner.pid(), SIGTERM);
        }
        const platform::ExitStatus st = test::endOf(runner, 90s);
        running_.clear();
        const std::string text = test::readBytes(log);
        ASSERT_TRUE(st.exited) << text;
        EXPECT_EQ(st.code, restart ? 0 : 4) << text;
        EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
        EXPECT_TRUE(test::processesWith(profile.string()).empty()) << "no copy beside it";
    }
}

// Two instances started from one program folder: each records in its own
// folder, and both recordings grow.
TEST_F(EngineOutputFaults, TwoHttpInstancesEachKeepTheirRecording)
{
    struct Run {
        std::string instance = test::instanceName();
        fs::path log;
        platform::Process runner;
        fs::path ring;
    };
    Run runs[2];
    for (int i = 0; i < 2; ++i) {
        Run& r = runs[i];
        r.log = dir / ("http" + std::to_string(i) + ".log");
        r.ring = fs::path(platform::programFolder()) / "tmp" / r.instance / "0.mpg";
        const fs::path profile =
            writeProfile("http" + std::to_string(i), {"http://127.0.0.1:" + std::to_string(test::freeTcpPort())});
        r.runner = start(profile, r.instance, r.log);
        running_.push_back(&r.runner);
    }
    auto sizeOf = [](const fs::path& f) {
        std::error_code ec;
        const auto n = fs::file_size(f, ec);
        return ec ? std::uintmax_t{0} : n;
    };
    for (Run& r : runs)
        ASSERT_TRUE(test::waitUntil([&] { return sizeOf(r.ring) > 0; }, 60s)) << test::readBytes(r.log);
    // Plain colours make a thin stream: the muxer hands over a block every
    // few seconds.
    const std::uintmax_t first[2] = {sizeOf(runs[0].ring), sizeOf(runs[1].ring)};
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(test::waitUntil([&] { return sizeOf(runs[i].ring) > first[i]; }, 60s))
            << test::readBytes(runs[i].log);
        const std::string text = test::readBytes(runs[i].log);
        EXPECT_EQ(text.find("in use by another running engine"), std::string::npos) << text;
    }
    for (Run& r : runs) {
        ::kill(r.runner.pid(), SIGTERM);
        test::endOf(r.runner, 30s);
        std::error_code ec;
        fs::remove_all(r.ring.parent_path(), ec);
    }
    running_.clear();
}
