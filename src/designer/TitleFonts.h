#pragma once
// The title fonts the designer offers: the base names (without ".ttf") of
// the TrueType files directly in the title fonts folder (the program
// folder's "Fonts/", or the installed one), which is where the Player finds
// them. Any thread.

#include "platform/Result.h"

#include <string>
#include <vector>

namespace tv {

inline constexpr const char* kTitleFontExtension = ".ttf";

// The title fonts folder of the install layout (platform/InstallLayout.h).
std::string titleFontsFolder();

// Base names of the regular files "*.ttf" in folder (the extension in lower
// case, as the Player looks it up), sorted by name without regard to letter
// case. An error text when the folder cannot be listed.
Result<std::vector<std::string>> listTitleFonts(const std::string& folder);

} // namespace tv
