#pragma once
// The font file a Player draws its title with. A title font is named by the
// profile ("tahoma", "Times New Roman"; the Player has already removed the
// blanks and lowered the case) and looked up, in this order, as
// "fonts/<name>.ttf" and "Fonts/<name>.ttf" in the current directory, as
// "<name>.ttf" in the program's title fonts folder (the program folder's
// Fonts/, or the installed one: platform/InstallLayout.h), and then among the fonts
// installed on the machine through fontconfig, by family or full name with
// blanks and letter case ignored ("dejavusans" finds "DejaVu Sans"). When
// none exists the title uses DejaVu Sans, so a missing font never blanks a
// picture. Called once at start-up on the main thread; fontconfig's
// configuration is loaded for the lookup and freed again.

#include <optional>
#include <string>

namespace tv {

// The fallback, as the Debian package fonts-dejavu-core installs it, and its
// family for a machine that keeps it elsewhere.
inline constexpr const char* kFallbackFontFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline constexpr const char* kFallbackFontFamily = "DejaVu Sans";

struct TitleFont {
    std::string path;      // as written into the filter text
    bool fallback = false; // the named font was not found
};

// The title font for `fontName`; fontsFolder ends in "/".
TitleFont findTitleFont(const std::string& fontName, const std::string& fontsFolder);

// The file of the installed font whose family or full name is `name` (blanks
// and letter case ignored), through fontconfig; nothing when no installed
// font has that name or fontconfig has no configuration.
std::optional<std::string> installedFontFile(const std::string& name);

} // namespace tv
