#include "player/TitleFont.h"

#include "common/AsciiText.h"

#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <memory>
#include <string_view>

namespace tv {

namespace {

struct ConfigDeleter {
    void operator()(FcConfig* c) const { FcConfigDestroy(c); }
};
struct PatternDeleter {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct ObjectSetDeleter {
    void operator()(FcObjectSet* o) const { FcObjectSetDestroy(o); }
};
struct FontSetDeleter {
    void operator()(FcFontSet* f) const { FcFontSetDestroy(f); }
};
using ConfigPtr = std::unique_ptr<FcConfig, ConfigDeleter>;
using PatternPtr = std::unique_ptr<FcPattern, PatternDeleter>;

bool isFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const FcChar8* fcText(const std::string& text)
{
    return reinterpret_cast<const FcChar8*>(text.c_str());
}

// A font name without blanks, in lower case: the form names are compared in.
std::string foldedName(std::string_view name)
{
    std::string out;
    for (char c : name) {
        if (c != ' ')
            out += asciiLower(c);
    }
    return out;
}

// Whether one of the values of `object` in `font` is `name`, blanks and
// letter case ignored.
bool hasName(FcPattern* font, const char* object, const std::string& name)
{
    const std::string wanted = foldedName(name);
    FcChar8* value = nullptr;
    for (int i = 0; FcPatternGetString(font, object, i, &value) == FcResultMatch; ++i) {
        if (foldedName(reinterpret_cast<const char*>(value)) == wanted)
            return true;
    }
    return false;
}

std::optional<std::string> fileOf(FcPattern* font)
{
    FcChar8* file = nullptr;
    if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(file));
}

} // namespace

std::optional<std::string> installedFontFile(const std::string& name)
{
    if (name.empty())
        return std::nullopt;
    const ConfigPtr config(FcInitLoadConfigAndFonts());
    if (!config)
        return std::nullopt;
    // By family, the regular face first: the name goes in as a value, never
    // through FcNameParse, so ':' or '-' in it cannot add properties.
    const PatternPtr pattern(FcPatternCreate());
    if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, fcText(name)))
        return std::nullopt;
    FcConfigSubstitute(config.get(), pattern.get(), FcMatchPattern);
    FcDefaultSubstitute(pattern.get());
    FcResult result = FcResultNoMatch;
    // The best match is always some font: it counts only when it bears the name.
    const PatternPtr match(FcFontMatch(config.get(), pattern.get(), &result));
    if (match && hasName(match.get(), FC_FAMILY, name)) {
        if (std::optional<std::string> file = fileOf(match.get()))
            return file;
    }
    // By full name ("DejaVu Sans Bold"); of several faces, the first file in
    // name order, so that the choice does not depend on the cache's order.
    const PatternPtr any(FcPatternCreate());
    const std::unique_ptr<FcObjectSet, ObjectSetDeleter> objects(FcObjectSetBuild(FC_FULLNAME, FC_FILE, nullptr));
    if (!any || !objects)
        return std::nullopt;
    const std::unique_ptr<FcFontSet, FontSetDeleter> fonts(FcFontList(config.get(), any.get(), objects.get()));
    std::optional<std::string> found;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        if (!hasName(fonts->fonts[i], FC_FULLNAME, name))
            continue;
        std::optional<std::string> file = fileOf(fonts->fonts[i]);
        if (file && (!found || *file < *found))
            found = file;
    }
    return found;
}

TitleFont findTitleFont(const std::string& fontName, const std::string& fontsFolder)
{
    const std::string file = fontName + ".ttf";
    for (const std::string& candidate : {"fonts/" + file, "Fonts/" + file, fontsFolder + file}) {
        if (isFile(candidate))
            return {candidate, false};
    }
    if (std::optional<std::string> installed = installedFontFile(fontName))
        return {*installed, false};
    if (isFile(kFallbackFontFile))
        return {kFallbackFontFile, true};
    return {installedFontFile(kFallbackFontFamily).value_or(kFallbackFontFile), true};
}

} // namespace tv
