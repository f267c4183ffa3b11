// The example profiles of examples/ are ready to use: each one is read
// without a key the readers do not know, passes the checks of a start, and
// runs with real Players on the sample clips, its output read back by a real
// peer (ffmpeg receiving UDP, fetching HTTP, serving RTMP).

#include "common/Colors.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "engine/MosaicPlan.h"
#include "engine/ProfileCheck.h"
#include "platform/Process.h"

#include "support/ChildEnd.h"
#include "support/ExampleProfiles.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <set>

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;

const char* const kExamples[] = {"wall-2x2-udp.ini", "wall-3x3-http.ini", "rtmp-h264.ini"};

// Upper-cases byte by byte, both for each profile key and for the known keys, so that the lookup
// ignores case. The cast to unsigned char keeps std::toupper defined for bytes above 127.
std::string upper(std::string s)
{
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The section's name as the known keys name it: "Source3" is "Source".
std::string keySection(std::string section, int sources, int players)
{
    for (const std::string_view prefix : {profile::kSourcePrefix, profile::kPlayerPrefix}) {
        // std::min keeps substr's start within the string, since substr throws when it starts past
        // the end.
        const std::string number = section.substr(std::min(section.size(), prefix.size()));
        if (upper(section).rfind(upper(std::string(prefix)), 0) != 0 || number.empty() ||
            number.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const int n = std::stoi(number);
        const int count = prefix == profile::kSourcePrefix ? sources : players;
        return n >= 1 && n <= count ? std::string(prefix) : "(" + section + " beyond its Count)";
    }
    return section;
}

// Checks each example offline, in this order: the folder matches kExamples, every key is known,
// every plain-section key is present, both checks pass, the colours parse, the player cells fit
// and do not overlap, and the sources are sample clips.
TEST(EngineExamples, EveryExampleIsACompleteProfileThatCanStart)
{
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(std::string(TILVARON_SOURCE_DIR) + "/examples"))
        files.insert(e.path().filename().string());
    EXPECT_EQ(files, std::set<std::string>(std::begin(kExamples), std::end(kExamples)));

    std::set<std::string> known;
    // Entries have the form "SECTION.NAME", upper-cased. Numbered sections appear only under their
    // bare prefix, which is why keySection maps "Source3" back to "Source".
    for (const profile::ProfileKey& k : profile::allKeys())
        known.insert(upper(std::string(k.section) + "." + std::string(k.name)));

    for (const char* name : kExamples) {
        SCOPED_TRACE(name);
        const TMemIniFile ini(test::examplePath(name));
        ASSERT_EQ(ini.loadError(), "");
        const ProfileSettings s = readProfile(ini);
        for (const std::string& section : ini.ReadSections())
            for (const std::string& key : ini.ReadSection(section))
                EXPECT_TRUE(known.count(upper(keySection(section, s.sourcesCount, s.playersCount) + "." + key)))
                    << "[" << section << "] " << key;

        // Every key a start reads is given, so no default decides anything.
        for (const profile::ProfileKey& k : profile::allKeys()) {
            // Keys of the numbered sections are listed under the bare prefix, so ValueExists on
            // that name would not look inside "Source1" and the like. These keys are left out of
            // the presence check.
            if (k.section == profile::kSourcePrefix || k.section == profile::kPlayerPrefix)
                continue;
            EXPECT_TRUE(ini.ValueExists(k.section, k.name)) << k.section << " " << k.name;
        }
        // The check runs a second time only to print its error when the first result is not ok.
        EXPECT_TRUE(MosaicPlan::check(s, "ab").ok()) << MosaicPlan::check(s, "ab").error();
        // The profile check finds nothing to say.
        for (const ProfileFinding& f : checkProfile(ini, "ab"))
            ADD_FAILURE() << f.text;
        // Each of the border, title and title-background colours must parse.
        for (const std::string& colour : {s.borderColor, s.title.color, s.title.backColor})
            EXPECT_TRUE(colorTextToHex(colour, true).ok()) << colour;

        // Players inside the picture, none over another.
        for (size_t i = 0; i < s.players.size(); ++i) {
            // Every cell must lie inside the output picture. Edges may touch the border: x + width
            // may equal outWidth.
            const PlayerGeometry a = s.playerGeometry(i);
            EXPECT_TRUE(a.x >= 0 && a.y >= 0 && a.x + a.width <= s.outWidth && a.y + a.height <= s.outHeight)
                << "Player" << i + 1;
            // Only j < i, so each pair is tested once. Two rectangles overlap only when each
            // starts before the other ends on both axes. A cell at x 0 with width 360 and one at x
            // 360 do not overlap, because 360 < 360 is false.
            for (size_t j = 0; j < i; ++j) {
                const PlayerGeometry b = s.playerGeometry(j);
                EXPECT_FALSE(a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
                             b.y < a.y + a.height)
                    << "Player" << i + 1 << " covers Player" << j + 1;
            }
        }
        // The sources are the package's sample clips, which this build made.
        for (int k = 1; k <= s.sourcesCount; ++k) {
            const std::string url = readSource(ini, k).url;
            // The URL must begin with the installed samples path. The rest is the clip name, which
            // is checked against the build's clips only when that folder exists.
            ASSERT_EQ(url.rfind(test::kInstalledSamples, 0), 0u) << url;
            const std::string clip = url.substr(std::string(test::kInstalledSamples).size());
            if (fs::exists(test::buildSamples())) {
                EXPECT_TRUE(fs::exists(test::buildSamples() + clip)) << clip << " is not among the sample clips";
            }
        }
    }
}

class EngineExampleRun : public ::testing::Test {
protected:
    // instance_ is set only when the runner can be used. A skipped test keeps it empty, and
    // TearDown then skips its wait for Players.
    void SetUp() override
    {
        if (const std::string why = test::runnerTestUnavailable(); !why.empty())
            GTEST_SKIP() << why;
        instance_ = test::instanceName();
    }

    void TearDown() override
    {
        // Tries a graceful stop first and kills only when that fails. Then it allows 10 s for
        // every process that carries "MFile" plus the instance to disappear.
        if (runner_.running() && !test::stopRunner(runner_))
            runner_.kill();
        if (!instance_.empty()) {
            EXPECT_TRUE(test::waitUntil([&] { return test::processesWith("MFile" + instance_).empty(); }, 10s))
                << "a Player outlived its run";
        }
    }

    // Starts the example with its output at `outputUrl`.
    void start(const char* example, const std::string& outputUrl)
    {
        // The profile is rewritten to use this build's sample clips and the given output, then
        // started with --no-restart. A Player failure therefore ends the run instead of being
        // retried.
        const std::string profile = dir_.file(example);
        std::ofstream(profile) << test::readyExample(test::examplePath(example), test::buildSamples(), outputUrl);
        runner_ = test::startRunner(profile, instance_, log(), "--no-restart");
        ASSERT_TRUE(runner_.running());
    }

    // Stops the run as a service manager would (a run whose output went
    // away may have ended on its own) and checks how it ended.
    void stop()
    {
        ASSERT_TRUE(runner_.running());
        // An end is required, and a clean exit with code 0. On failure the run's log is printed.
        const auto end = test::stopRunner(runner_);
        ASSERT_TRUE(end.has_value());
        EXPECT_TRUE(end->exited && end->code == 0) << test::runCommand("cat '" + log() + "'");
    }

    // The colour of the picture at x, y of the capture (frame 50).
    std::array<int, 3> pixel(const std::string& capture, int w, int h, int x, int y)
    {
        // Decodes frame 50 into the scratch file frame.rgb and reads the pixel at x, y of a w-wide
        // picture.
        const auto rgb = test::decodeRgb(capture, 50, w, h, dir_.file("frame.rgb"));
        return test::rgbAt(rgb, w, x, y);
    }

    std::string log() const { return dir_.file("run.log"); }

    test::TempFolder dir_{"tv-example"};
    std::string instance_;
    Process runner_;
};

// Every channel must lie within 24 of the wanted value. {20, 10, 0} is near black; {30, 0, 0} is
// not.
bool near(const std::array<int, 3>& got, const std::array<int, 3>& want)
{
    for (int i = 0; i < 3; ++i)
        if (std::abs(got[i] - want[i]) > 24)
            return false;
    return true;
}

TEST_F(EngineExampleRun, UdpWallOfFourChannels)
{
    // The receiver starts before the run so that no packet is lost. Its UDP timeout is in
    // microseconds (30 s). It copies 6 s and exits, and that exit is what waitForEnd sees.
    const int port = test::freeUdpPort();
    const std::string capture = dir_.file("udp.ts");
    auto receiver = Process::spawn("/bin/sh", {"-c", "exec ffmpeg -nostdin -v error -y -i 'udp://127.0.0.1:" +
                                                         std::to_string(port) + "?timeout=30000000' -t 6 -map 0 "
                                                         "-c copy '" + capture + "' > /dev/null 2>&1"});
    ASSERT_TRUE(receiver.ok());
    // A pkt_size of 1316 is seven 188-byte transport stream packets.
    start("wall-2x2-udp.ini", "UDP://127.0.0.1:" + std::to_string(port) + "?pkt_size=1316");
    ASSERT_TRUE(test::waitForEnd(receiver.value(), 90s)) << "nothing arrived";
    stop();
    EXPECT_EQ(test::probeStreams(capture, "codec_name,width,height"),
              (std::vector<std::string>{"mpeg2video,720,576", "mp2"}));
    // The base shows black between the cells; the cells show pictures.
    EXPECT_TRUE(near(pixel(capture, 720, 576, 360, 10), {0, 0, 0}));
    EXPECT_FALSE(near(pixel(capture, 720, 576, 180, 144), {0, 0, 0}));
}

TEST_F(EngineExampleRun, HttpWallRotatesEightSourcesThroughSixPlayers)
{
    const int port = test::freeTcpPort();
    start("wall-3x3-http.ini", "HTTP://127.0.0.1:" + std::to_string(port));
    // The wait also ends when the runner has exited, so a failed start does not wait the full 60
    // s; the capture below then fails.
    ASSERT_TRUE(test::waitUntil([&] { return test::isListening(port) || !runner_.running(); }, 60s));
    const std::string capture = dir_.file("http.ts");
    test::runCommand("timeout 60 ffmpeg -nostdin -v error -y -i http://127.0.0.1:" + std::to_string(port) +
                     "/ -t 6 -map 0 -c copy '" + capture + "' 2>&1");
    // Sources 1 to 6 start; the first change, 10 s on, brings source 7.
    EXPECT_TRUE(test::waitUntil([] { return !test::processesWith(test::buildSamples() + "navy.ts").empty(); }, 40s))
        << "source 7 never came in";
    stop();
    // The expected result is one video stream followed by six mp2 tracks.
    std::vector<std::string> streams{"mpeg2video,1280,720"};
    streams.insert(streams.end(), 6, "mp2");
    EXPECT_EQ(test::probeStreams(capture, "codec_name,width,height"), streams);
    // Every sound track carries the example's AudioLanguage.
    EXPECT_EQ(test::runCommand("ffprobe -v error -select_streams a -show_entries stream_tags=language -of csv=p=0 '" +
                               capture + "'"),
              "eng\neng\neng\neng\neng\neng\n");
    EXPECT_TRUE(near(pixel(capture, 1280, 720, 640, 1), {128, 128, 128})) << "the grey base";
}

TEST_F(EngineExampleRun, RtmpPublishesH264AndAac)
{
    const int port = test::freeTcpPort();
    const std::string capture = dir_.file("rtmp.flv");
    // ffmpeg acts as the RTMP server with -listen 1. It must be listening before the run starts,
    // or the run's publish finds nothing to connect to.
    auto server = Process::spawn("/bin/sh", {"-c", "exec ffmpeg -nostdin -v error -y -listen 1 -timeout 60 -i "
                                                   "rtmp://127.0.0.1:" + std::to_string(port) +
                                                       "/live/wall -t 6 -c copy '" + capture + "' > /dev/null 2>&1"});
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(test::waitUntil([&] { return test::isListening(port); }, 30s)) << "the RTMP server did not listen";
    start("rtmp-h264.ini", "RTMP://127.0.0.1:" + std::to_string(port) + "/live/wall");
    ASSERT_TRUE(test::waitForEnd(server.value(), 90s)) << "the server received nothing";
    stop();
    // The output is published as H.264 at 1280x360 with AAC sound.
    EXPECT_EQ(test::probeStreams(capture, "codec_name,width,height"),
              (std::vector<std::string>{"h264,1280,360", "aac"}));
}

} // namespace
} // namespace tv
