#pragma once
// The profiles of the working folder: every file directly in its
// "Profiles/" folder, whatever its extension, named by its file name without
// the last extension, in the order the folder lists them (not sorted). The
// file that a profile name opens is always "Profiles/" + name + ".ini".
// Any thread.

#include "platform/Result.h"

#include <string>
#include <string_view>
#include <vector>

namespace tv {

// workFolder + "Profiles/" ("" for the current directory).
std::string profilesFolder(std::string_view workFolder);

// The profile names of `folder`. An error (with the folder's name) when the
// folder cannot be listed.
Result<std::vector<std::string>> listProfiles(const std::string& folder);

} // namespace tv
