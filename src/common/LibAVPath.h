#pragma once
// The media library folder. The FFmpeg libraries are the system's, linked
// normally; the folder rule is kept for installations that ship their own
// libraries beside the program. LibAVPath is set once by the main thread
// during start-up and only read afterwards.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tv {

// Platform folder appended to the chosen library folder.
inline constexpr std::string_view kLibAVPlatformFolder = "linux64/";

using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// Candidates in this order, the first that exists as a folder taken, the first
// when none exists; then kLibAVPlatformFolder is appended:
// 1. programFolder + "LibAV/";
// 2. the environment variable "LibAV" exactly as set (empty when unset);
// 3. the environment variable "WINDIR" + "/System32/LIBAV/";
// 4. the parent of programFolder + "LibAV/" (skipped when there is no parent).
// programFolder ends with "/".
std::string GetLibAVPath(std::string_view programFolder, const EnvironmentLookup& env);

// The same for the running program and the process environment.
std::string GetLibAVPath();

// The process-wide library folder; empty until set at start-up.
const std::string& LibAVPath();
void SetLibAVPath(std::string path);

} // namespace tv
