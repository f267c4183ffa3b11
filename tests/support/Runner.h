#pragma once
// Test support: tilvaron-run started as the tests' child, its standard
// output and error in one log file. Header-only.

#include "platform/Process.h"

#include <filesystem>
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

} // namespace tv::test
