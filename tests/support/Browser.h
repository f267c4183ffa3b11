#pragma once
// Test support: Debian's chromium, headless, for the pages and streams the
// program serves. Header-only; needs chromium (see haveTool).

#include "support/MediaProbe.h"

#include <filesystem>
#include <string>

namespace tv::test {

// Debian's chromium, headless, on a fresh profile; what it printed.
inline std::string chromium(const std::filesystem::path& profile, const std::string& args)
{
    return runCommand("timeout 180 chromium --headless --no-sandbox --disable-gpu --disable-quic --no-first-run "
                      "--disable-background-networking --disable-component-update --disable-sync "
                      "--user-data-dir='" + profile.string() + "' --window-size=1000,900 " + args + " 2>/dev/null");
}

} // namespace tv::test
