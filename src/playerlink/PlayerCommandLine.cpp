/*
 * Turns a Player's launch settings into its argument strings and reads those strings back into
 * checked settings. The engine side converts the two colours first, then writes the arguments in
 * the order of the Argument enum, with URL, title and font space-encoded and quoted. The Player
 * side passes each numbered argument through a small converter that returns either a value or a
 * refusal naming the argument, and it keeps the first refusal as the answer. TakeSourceUrl
 * recovers a URL with credentials from the environment and then removes the variable.
 */
#include "playerlink/PlayerCommandLine.h"

#include "channels/TShareFileMap.h"
#include "common/AsciiText.h"
#include "common/Colors.h"
#include "common/NumberText.h"
#include "common/UrlText.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

namespace tv {

namespace {

// Size index taken when argument 9 is not a number.
constexpr std::int32_t kDefaultSizeIndex = 1;
// Smallest size index: -1 is what the designer saves when no size is chosen
// (a font of 4 pixels); below it the font would have no size at all.
constexpr std::int32_t kMinSizeIndex = -1;
// Largest size index: a font of 4 * 99 + 8 = 404 pixels, beyond any cell.
constexpr std::int32_t kMaxSizeIndex = 99;
// Font size in pixels = kFontSizeStep * index + kFontSizeBase.
constexpr std::int32_t kFontSizeStep = 4;
constexpr std::int32_t kFontSizeBase = 8;
// Title positions run from 0 to 6, and the box opacity from 0 to 10 tenths; alphaText turns 10
// tenths into "1".
constexpr std::int32_t kMaxTitlePos = 6;
constexpr std::int32_t kMaxAlphaTenths = 10;
// Values of argument 4.
constexpr std::string_view kHasAudioTrue = "-1";
constexpr std::string_view kHasAudioFalse = "0";
// "0x" and six hexadecimal digits, as ColorToHexStr writes a colour.
constexpr std::string_view kColourPrefix = "0x";
constexpr std::size_t kColourDigits = 6;
// At most this much of a refused value is repeated in the log line.
constexpr std::size_t kShownValueBytes = 80;

// Meaning of each argument, for the refusal texts (argument n at index n - 1).
constexpr const char* kArgumentNames[kPlayerArgumentCount + 1] = {
    "player index", "URL", "channel", "has-audio", "width", "height", "title", "font", "size index",
    "title colour", "title position", "title offset", "transparent", "box colour", "box opacity",
    "light decoding",
};

// Index into the argument vector: argument n of the command line sits at n - 1, in the order
// EncodePlayerArguments pushes them.
enum Argument : int {
    kIndex = 0, kUrl, kChannel, kHasAudio, kWidth, kHeight, kTitle, kFont, kSizeIndex,
    kColour, kPosition, kOffset, kTransparent, kBackColour, kAlpha, kLightDecoding,
};
// The optional sixteenth comes right after kAlpha, so its index must equal the header's constant.
static_assert(kLightDecoding == kPlayerLightDecodingArgument);
// Cap of the light-decoding percent on both sides: the engine writes at most 100, and the Player
// ignores a larger value.
constexpr std::int32_t kMaxPercent = 100;

// The value as it may appear in one log line: control characters replaced,
// cut after kShownValueBytes.
std::string shownValue(std::string_view value)
{
    std::string out;
    for (char c : value.substr(0, kShownValueBytes))
        out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    if (value.size() > kShownValueBytes)
        out += "...";
    return out;
}

Error refuse(Argument arg, std::string_view value, std::string_view problem)
{
    // Argument numbers count from 1, hence arg + 1; for example "Argument 11 (title position):
    // '99' is out of range (0 to 6)".
    return fail("Argument " + std::to_string(arg + 1) + " (" + kArgumentNames[arg] + "): '" + shownValue(value) +
                "' " + std::string(problem));
}

// An integer from `low` to `high`.
Result<std::int32_t> toInteger(const std::vector<std::string>& args, Argument arg, std::int32_t low,
                               std::int32_t high, std::string_view range)
{
    const std::string& text = args[arg];
    // `range` is only the text of the refusal; the check itself uses low and high.
    const std::optional<std::int32_t> v = parseIntegerText(text);
    if (!v)
        return refuse(arg, text, "is not a valid integer value");
    if (*v < low || *v > high)
        return refuse(arg, text, "is out of range (" + std::string(range) + ")");
    return *v;
}

Result<std::string> toColour(const std::vector<std::string>& args, Argument arg)
{
    const std::string& text = args[arg];
    // Exactly eight characters with a lower-case "0x" prefix, followed by six hex digits of either
    // case. "0xFFaa00" passes and is returned as "0xffaa00", while "0XFFAA00" or "ffaa00" are
    // refused.
    bool ok = text.size() == kColourPrefix.size() + kColourDigits && text.starts_with(kColourPrefix);
    for (std::size_t i = kColourPrefix.size(); ok && i < text.size(); ++i)
        ok = std::isxdigit(static_cast<unsigned char>(text[i])) != 0;
    if (!ok)
        return refuse(arg, text, "is not a colour 0xRRGGBB");
    return asciiLower(text);
}

// A picture the frame channel's block holds and the media libraries take.
Status checkPictureSize(std::int32_t width, std::int32_t height)
{
    const std::string both = "Arguments 5 and 6 (width and height): " + integerText(width) + " x " +
                             integerText(height);
    // The frame for width x height must fit one block of the frame channel; this is checked before
    // the media libraries' own limit.
    if (TShareFileMap::FrameSize(width, height) > TShareFileMap::kDefaultBlockSize)
        return fail(both + " does not fit the frame block of " + integerText(TShareFileMap::kDefaultBlockSize) +
                    " bytes");
    // Width and height are 1 or more here, so the casts to unsigned keep their values; a negative
    // result means the libraries refuse the size.
    if (av_image_check_size(static_cast<unsigned>(width), static_cast<unsigned>(height), 0, nullptr) < 0)
        return fail(both + " is not a picture size the media libraries take");
    return {};
}

Result<bool> toHasAudio(const std::vector<std::string>& args)
{
    const std::string& text = args[kHasAudio];
    // Only the exact texts "-1" and "0" are taken; "1" or "true" are refused.
    if (text != kHasAudioTrue && text != kHasAudioFalse)
        return refuse(kHasAudio, text, "is not -1 or 0");
    return text == kHasAudioTrue;
}

// The size index: a non-number counts as kDefaultSizeIndex.
Result<std::int32_t> toSizeIndex(const std::vector<std::string>& args)
{
    // Unlike the other integers, a size index that is not a number is not refused. "abc" gives 1,
    // a font of 4 * 1 + 8 = 12 pixels; only a number outside -1 to 99 is refused.
    const std::optional<std::int32_t> v = parseIntegerText(args[kSizeIndex]);
    if (!v)
        return kDefaultSizeIndex;
    if (*v < kMinSizeIndex || *v > kMaxSizeIndex)
        return refuse(kSizeIndex, args[kSizeIndex],
                      "is out of range (" + integerText(kMinSizeIndex) + " to " + integerText(kMaxSizeIndex) + ")");
    return *v;
}

} // namespace

std::string encodeSpaces(std::string_view text)
{
    // Each space becomes kEncodedSpace and every other byte is copied, so "a b" gives "a%20b".
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ')
            out += kEncodedSpace;
        else
            out += c;
    }
    return out;
}

std::string decodeSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // substr clamps at the end of the text, so a trailing "%2" fails the comparison and is
        // copied byte by byte.
        if (text.substr(i, kEncodedSpace.size()) == kEncodedSpace) {
            out += ' ';
            i += kEncodedSpace.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

std::string quoteArgument(std::string_view text)
{
    // Each single quote is written twice, so it's becomes 'it''s'.
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += '\'';
        out += c;
    }
    out += '\'';
    return out;
}

std::string stripFirstAndLast(std::string_view text)
{
    // Fewer than two characters give an empty text; the two removed characters are not checked to
    // be quotes.
    if (text.size() < 2)
        return {};
    return std::string(text.substr(1, text.size() - 2));
}

std::string alphaText(std::int32_t tenths)
{
    const double value = tenths / 10.0;
    char buf[32];
    // %.2g gives the shortest form: 0 gives "0", 8 gives "0.8", 10 gives "1".
    std::snprintf(buf, sizeof buf, "%.2g", value);
    return buf;
}

Result<std::vector<std::string>> EncodePlayerArguments(const PlayerLaunch& launch)
{
    // Both colours are converted before anything is built, so a failure returns only the error.
    Result<std::string> colour = colorTextToHex(launch.colour, false);
    if (!colour)
        return fail("title colour: " + colour.error());
    Result<std::string> backColour = colorTextToHex(launch.backColour, false);
    if (!backColour)
        return fail("title box colour: " + backColour.error());

    std::vector<std::string> args;
    args.reserve(kPlayerArgumentCount);
    // The push order is the order the Player's Argument enum reads. Channel, size, position,
    // offset, transparent and opacity go out as the profile holds them and are checked on the
    // Player side.
    args.push_back(integerText(launch.index));
    args.push_back(quoteArgument(encodeSpaces(launch.url)));
    args.push_back(launch.channelName);
    args.push_back(launch.hasAudio ? "-1" : "0");
    args.push_back(integerText(launch.width));
    args.push_back(integerText(launch.height));
    args.push_back(quoteArgument(encodeSpaces(launch.title)));
    args.push_back(quoteArgument(encodeSpaces(launch.font)));
    args.push_back(launch.size);
    args.push_back(colour.value());
    args.push_back(launch.position);
    args.push_back(launch.offset);
    args.push_back(launch.transparent);
    args.push_back(backColour.value());
    args.push_back(launch.alpha);
    // Only a positive percent is written, capped at 100: 150 gives "100", while 0 or less leaves
    // 15 arguments.
    if (launch.lightDecoding > 0)
        args.push_back(integerText(std::min(launch.lightDecoding, kMaxPercent)));
    return args;
}

Result<TPlayerArguments> ParsePlayerArguments(const std::vector<std::string>& args)
{
    // Only too few entries are refused, for example 14 gives "ParamCount:14"; extra entries past
    // the 16th are ignored.
    if (args.size() < static_cast<std::size_t>(kPlayerArgumentCount))
        return fail("ParamCount:" + std::to_string(args.size()));

    // Each checked argument goes into its field; the first refusal is the answer.
    std::optional<Error> refused;
    // Once a refusal is kept, later results are still computed but dropped, and their fields keep
    // their defaults.
    auto take = [&refused](auto checked, auto& field) {
        if (refused)
            return;
        if (checked)
            field = std::move(checked).value();
        else
            refused = fail(checked.error());
    };
    constexpr std::int32_t kMaxInt = std::numeric_limits<std::int32_t>::max();
    TPlayerArguments a;
    take(toInteger(args, kIndex, 0, kMaxInt, "0 or more"), a.PlayerIndex);
    // URL, channel, title and font are texts with no check, so they are filled even after a
    // refusal.
    a.URL = decodeSpaces(stripFirstAndLast(args[kUrl]));
    a.MFile = args[kChannel];
    take(toHasAudio(args), a.HasAudio);
    take(toInteger(args, kWidth, 1, kMaxInt, "1 or more"), a.OutWidth);
    take(toInteger(args, kHeight, 1, kMaxInt, "1 or more"), a.OutHeight);
    // The picture check runs only when no earlier argument was refused, so it sees the parsed
    // width and height, never the zero defaults.
    if (!refused) {
        if (Status fits = checkPictureSize(a.OutWidth, a.OutHeight); !fits)
            refused = fail(fits.error());
    }
    a.TVTitle = decodeSpaces(stripFirstAndLast(args[kTitle]));

    // The font name is unquoted, decoded, stripped of every space and lowered:
    // "'Deja%20Vu%20Sans'" gives "dejavusans".
    std::string font = decodeSpaces(stripFirstAndLast(args[kFont]));
    std::string compact;
    for (char c : font) {
        if (c != ' ')
            compact += c;
    }
    a.FontName = asciiLower(compact);

    // Starting at the default keeps FontSize computable after a refusal; the range -1 to 99 gives
    // 4 to 404 pixels without overflow.
    std::int32_t sizeIndex = kDefaultSizeIndex;
    take(toSizeIndex(args), sizeIndex);
    a.FontSize = integerText(kFontSizeStep * sizeIndex + kFontSizeBase);
    take(toColour(args, kColour), a.FontColor);
    take(toInteger(args, kPosition, 0, kMaxTitlePos, "0 to 6"), a.TitlePos);
    // Offsets above 10 are drawn as 10 (see titlePositionText).
    take(toInteger(args, kOffset, 0, kMaxInt, "0 or more"), a.TitleOffset);
    a.TitleTranspParent = args[kTransparent];
    take(toColour(args, kBackColour), a.Backcolor);
    // Zero stays when the opacity is refused; a valid 8 gives "0.8".
    std::int32_t alphaTenths = 0;
    take(toInteger(args, kAlpha, 0, kMaxAlphaTenths, "0 to 10"), alphaTenths);
    a.Alpha = alphaText(alphaTenths);
    // Beyond the fifteen nothing refuses the start: a sixteenth that is no
    // percent leaves the decoding full.
    if (args.size() > static_cast<std::size_t>(kLightDecoding))
        if (auto percent = toInteger(args, kLightDecoding, 0, kMaxPercent, "0 to 100"))
            a.LightDecoding = percent.value();
    // The first refusal is returned in place of the partly filled settings.
    if (refused)
        return *refused;
    return a;
}

std::string TakeSourceUrl(const std::string& url)
{
    // The variable's URL is taken only when removing its credentials gives exactly the
    // command-line URL; otherwise the command-line URL stands.
    const char* whole = std::getenv(kSourceUrlVariable);
    std::string taken = url;
    if (whole && urlWithoutCredentials(whole) == url)
        taken = whole;
    // The variable is removed whether or not it was taken, so processes started afterwards do not
    // inherit it.
    unsetenv(kSourceUrlVariable);
    return taken;
}

} // namespace tv
