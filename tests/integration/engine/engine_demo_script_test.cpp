// The README's first command: scripts/demo, headless and short (as CI runs
// it, with no display), with the programs of this build. It must end with 0
// and say that the mosaic ran and a client received its output; the
// instance's recording ring must hold the served stream.

#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(EngineDemoScript, RunsHeadlessAndSaysItRan)
{
    const std::string bin = TILVARON_BIN_DIR;
    if (!fs::exists(bin + "/Player") || !fs::exists(bin + "/tilvaron-run"))
        GTEST_SKIP() << "Player and tilvaron-run are not built in " << bin;
    if (!tv::test::haveTool("ffmpeg") || !tv::test::haveTool("ffprobe"))
        GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
    tv::test::TempFolder work("tv-demo");
    // Upper case: the demo's own instance is "D"; this one is no other
    // test's either.
    const std::string instance = "T" + tv::test::instanceName().substr(1);
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY DEMO_BIN='" + bin + "' DEMO_OUT='"
                                + work.path().string() + "' DEMO_SECONDS=15 DEMO_PORT="
                                + std::to_string(tv::test::freeTcpPort()) + " DEMO_INSTANCE=" + instance + " '"
                                + TILVARON_SOURCE_DIR + "/scripts/demo' 2>&1";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    const int status = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("demo: done: the mosaic ran for 15 s and a client received its output"), std::string::npos)
        << out;
    EXPECT_NE(out.find("the recording ring of the served stream"), std::string::npos) << out;
    EXPECT_NE(out.find("0.mpg"), std::string::npos) << out;
    EXPECT_EQ(tv::test::probeStreams((work.path() / "capture.ts").string(), "codec_name"),
              (std::vector<std::string>{"mpeg2video", "mp2"}))
        << out;
    std::error_code ec;
    fs::remove_all(bin + "/tmp/" + instance, ec);
}

} // namespace
