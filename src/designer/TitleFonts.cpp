/*
 * Lists the title fonts in a folder as sorted base names, and gives the install layout's fonts
 * folder. A listing error at any point returns a failure text instead of a partial list.
 */
#include "designer/TitleFonts.h"

#include "common/AsciiText.h"
#include "platform/InstallLayout.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tv {

std::string titleFontsFolder() { return platform::InstallLayout::current().fontsFolder(); }

Result<std::vector<std::string>> listTitleFonts(const std::string& folder)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    // The error_code overloads turn a missing or unreadable folder into the failure text instead
    // of an exception.
    fs::directory_iterator it(folder, ec);
    if (ec)
        return fail("The font folder " + folder + " cannot be listed: " + ec.message());
    const std::string extension = kTitleFontExtension;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            return fail("The font folder " + folder + " cannot be listed: " + ec.message());
        const std::string file = it->path().filename().string();
        // The name must be longer than the extension and end in it exactly, so "a.ttf" gives "a",
        // while ".ttf" and "b.TTF" are skipped.
        if (file.size() <= extension.size() || file.compare(file.size() - extension.size(), extension.size(), extension))
            continue;
        if (!it->is_regular_file(ec))
            continue;
        names.push_back(file.substr(0, file.size() - extension.size()));
    }
    // Compares names case-insensitively, and exact comparison breaks ties, so "Arial" and "arial"
    // keep a fixed order.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const std::string la = asciiLower(a), lb = asciiLower(b);
        return la != lb ? la < lb : a < b;
    });
    return names;
}

} // namespace tv
