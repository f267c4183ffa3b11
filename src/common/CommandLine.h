#pragma once
// What the programs' command lines share: the version line that --version
// prints (the version of the build), and the exit code of a command line
// that cannot be used (an unknown option, a missing or extra argument),
// which is refused with a usage line before anything starts. Pure; any
// thread.

#include <string>
#include <string_view>

namespace tv {

// The command line could not be used; nothing was started.
inline constexpr int kExitUsage = 2;

// The version this build carries (CMake's project version).
std::string_view buildVersion();

// "<program> (Tilvaron) <version>" and a line end.
std::string versionText(std::string_view program);

// An argument that names an option: "-" followed by anything but a digit
// ("-V", "--verbose"), as opposed to a file name, a number ("-1") or "-".
bool isOptionArgument(std::string_view argument);

} // namespace tv
