/*
 * Converts colour values between their stored numbers and their texts. One table of named colours,
 * ordinary and system ones, serves both directions: IdentToColor and ColorToIdent search it
 * linearly and take the first match. StringToColor tries its readings in a fixed order: table
 * name, integer, "#RRGGBB", then plain name. designerStringToColor and colorTextToHex are built on
 * StringToColor, while ColorToString and ColorToHexStr go from number to text.
 */
#include "common/Colors.h"

#include "common/AsciiText.h"
#include "common/NumberText.h"

#include <array>
#include <cstdio>

namespace tv {
namespace {

// The sum wraps into the negative half of the signed type, so system colours lie below every
// ordinary colour: sys(0x05) is 0xFF000005.
constexpr TColor sys(std::uint32_t index) { return static_cast<TColor>(0xFF000000u + index); }

// System index 0x19 has no entry, so such a value has no name and is written as a number.
constexpr std::array<ColorName, 52> kColors{{
    {"clBlack", clBlack},
    {"clMaroon", clMaroon},
    {"clGreen", clGreen},
    {"clOlive", clOlive},
    {"clNavy", clNavy},
    {"clPurple", clPurple},
    {"clTeal", clTeal},
    {"clGray", clGray},
    {"clSilver", clSilver},
    {"clRed", clRed},
    {"clLime", clLime},
    {"clYellow", clYellow},
    {"clBlue", clBlue},
    {"clFuchsia", clFuchsia},
    {"clAqua", clAqua},
    {"clWhite", clWhite},
    {"clMoneyGreen", clMoneyGreen},
    {"clSkyBlue", clSkyBlue},
    {"clCream", clCream},
    {"clMedGray", clMedGray},
    {"clScrollBar", sys(0x00)},
    {"clBackground", sys(0x01)},
    {"clActiveCaption", sys(0x02)},
    {"clInactiveCaption", sys(0x03)},
    {"clMenu", sys(0x04)},
    {"clWindow", sys(0x05)},
    {"clWindowFrame", sys(0x06)},
    {"clMenuText", sys(0x07)},
    {"clWindowText", sys(0x08)},
    {"clCaptionText", sys(0x09)},
    {"clActiveBorder", sys(0x0A)},
    {"clInactiveBorder", sys(0x0B)},
    {"clAppWorkSpace", sys(0x0C)},
    {"clHighlight", sys(0x0D)},
    {"clHighlightText", sys(0x0E)},
    {"clBtnFace", sys(0x0F)},
    {"clBtnShadow", sys(0x10)},
    {"clGrayText", sys(0x11)},
    {"clBtnText", sys(0x12)},
    {"clInactiveCaptionText", sys(0x13)},
    {"clBtnHighlight", sys(0x14)},
    {"cl3DDkShadow", sys(0x15)},
    {"cl3DLight", sys(0x16)},
    {"clInfoText", sys(0x17)},
    {"clInfoBk", sys(0x18)},
    {"clHotLight", sys(0x1A)},
    {"clGradientActiveCaption", sys(0x1B)},
    {"clGradientInactiveCaption", sys(0x1C)},
    {"clMenuHighlight", sys(0x1D)},
    {"clMenuBar", sys(0x1E)},
    {"clNone", clNone},
    {"clDefault", clDefault},
}};

} // namespace

std::span<const ColorName> colorNames() { return kColors; }

std::optional<TColor> IdentToColor(std::string_view name)
{
    for (const ColorName& c : kColors)
        if (equalNoCase(c.name, name))
            return c.value;
    return std::nullopt;
}

std::optional<std::string_view> ColorToIdent(TColor color)
{
    for (const ColorName& c : kColors)
        if (c.value == color)
            return c.name;
    return std::nullopt;
}

namespace {

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#RRGGBB", red first as the web writes it.
std::optional<TColor> webColor(std::string_view text)
{
    // Only '#' followed by exactly six characters gets past this check, so the six hex digits fit
    // in 24 bits without overflow.
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    std::uint32_t rgb = 0;
    for (char c : text.substr(1)) {
        const int digit = hexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        rgb = rgb * 16 + static_cast<std::uint32_t>(digit);
    }
    // The digits arrive red first; swapping the outer bytes puts red in the lowest byte: "#FF8000"
    // gives rgb 0xFF8000 and the result 0x008000FF.
    return static_cast<TColor>(((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu));
}

// The plain colour names ("red", "white", "grey"): a named colour of the
// table without its "cl", and three spellings people use for them.
std::optional<TColor> commonColorName(std::string_view text)
{
    static constexpr ColorName kAliases[] = {{"grey", clGray}, {"cyan", clAqua}, {"magenta", clFuchsia}};
    for (const ColorName& c : kAliases)
        if (equalNoCase(c.name, text))
            return c.value;
    for (const ColorName& c : kColors) {
        // This skips the system colours (negative) and clNone and clDefault (above clWhite). The
        // other names are compared without their two-letter prefix, so "navy" and "SkyBlue" match.
        if (c.value < 0 || c.value > clWhite || !equalNoCase(c.name.substr(2), text))
            continue;
        return c.value;
    }
    return std::nullopt;
}

} // namespace

Result<TColor> StringToColor(std::string_view text)
{
    // Order matters: a table name is tried before the integer, web and plain-name readings, so
    // "clRed" never reaches them; a reading that gives nothing passes the text to the next.
    if (auto named = IdentToColor(text))
        return *named;
    if (auto number = parseIntegerText(text))
        return *number;
    if (auto web = webColor(text))
        return *web;
    if (auto common = commonColorName(text))
        return *common;
    return fail("'" + std::string(text) + "' is not a valid colour value");
}

Result<TColor> designerStringToColor(std::string_view text)
{
    std::string name(text);
    // The search counts letter case and looks anywhere in the text, so "White" becomes "clWhite",
    // a text holding "cl" is kept as it is, and "255" becomes "cl255", which is no table name.
    if (name.find("cl") == std::string::npos)
        name.insert(0, "cl");
    return StringToColor(name);
}

std::string ColorToString(TColor color)
{
    // Named colours, system ones included, are written as names; any other value as "$" and eight
    // digits: 0x00123456 gives "$00123456", and an unnamed system value keeps its FF high byte.
    if (auto name = ColorToIdent(color))
        return std::string(*name);
    char buf[16];
    std::snprintf(buf, sizeof buf, "$%08X", static_cast<unsigned>(static_cast<std::uint32_t>(color)));
    return buf;
}

std::string ColorToHexStr(TColor color)
{
    const auto v = static_cast<std::uint32_t>(color);
    char buf[16];
    // Bytes are printed lowest first, which puts red first: clOlive 0x00008080 gives "0x808000".
    std::snprintf(buf, sizeof buf, "0x%02X%02X%02X", v & 0xFFu, (v >> 8) & 0xFFu, (v >> 16) & 0xFFu);
    return buf;
}

Result<std::string> colorTextToHex(std::string_view text, bool lowerCase)
{
    auto color = StringToColor(text);
    if (!color)
        return fail(color.error());
    std::string hex = ColorToHexStr(color.value());
    return lowerCase ? asciiLower(hex) : hex;
}

} // namespace tv
