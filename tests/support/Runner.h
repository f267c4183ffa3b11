#pragma once
// Test support: tilvaron-run started as the tests' child, its standard
// output and error in one log file. Header-only.

#include "support/ChildEnd.h"
#include "support/ExampleProfiles.h"
#include "support/MediaProbe.h"
#include "platform/Process.h"

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tv::test {

// tilvaron-run [options] profile instance > log 2>&1, from the build's bin
// folder. A failed start gives an empty Process.
inline platform::Process startRunner(const std::filesystem::path& profile, const std::string& instance,
                                     const std::filesystem::path& log, const std::string& options = "")
{
    const std::string runner = std::string(TILVARON_BIN_DIR) + "/tilvaron-run";
    auto p = platform::Process::spawn("/bin/sh", {"-c", "exec '" + runner + "' " + options + " '" + profile.string() +
                                                            "' " + instance + " > '" + log.string() + "' 2>&1"});
    return p ? std::move(p.value()) : platform::Process{};
}

// Why a test of tilvaron-run with real Players on the sample clips cannot
// run on this machine; empty when it can.
inline std::string runnerTestUnavailable()
{
    const std::string bin = TILVARON_BIN_DIR;
    if (!std::filesystem::exists(bin + "/Player") || !std::filesystem::exists(bin + "/tilvaron-run"))
        return "Player and tilvaron-run are not built in " + bin;
    if (!haveTool("ffmpeg") || !haveTool("ffprobe"))
        return "ffmpeg/ffprobe command-line tools are not installed";
    if (!std::filesystem::exists(buildSamples() + "bars.ts"))
        return "no sample clips in " + buildSamples() + " (built with the ffmpeg tool)";
    return {};
}

// Stops a runner as a service manager does (SIGTERM); its exit status, or
// nothing while it still runs after `limit`.
inline std::optional<platform::ExitStatus> stopRunner(platform::Process& runner,
                                                      std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    ::kill(runner.pid(), SIGTERM);
    return waitForEnd(runner, limit);
}

} // namespace tv::test
