#pragma once
// The Player's command line, on both sides: the engine writes the 15
// arguments (EncodePlayerArguments), the Player reads them back into its
// settings (ParsePlayerArguments). Text arguments travel without spaces
// ("%20" in their place); URL, title and font are enclosed in single quotes
// with a single quote inside doubled, and the Player strips the first and the
// last character of them. Colours travel as "0x" + RRGGBB.
// Pure functions, any thread.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

inline constexpr int kPlayerArgumentCount = 15;
// After the 15, optionally: how small a cell decodes without the loop filter
// (percent of the source's size, 1 to 100). Without it (and with 0, which is
// not written) the Player decodes fully; a Player that does not know it
// ignores it.
inline constexpr int kPlayerLightDecodingArgument = kPlayerArgumentCount;
// "%20" stands for a space inside an argument.
inline constexpr std::string_view kEncodedSpace = "%20";
// A source URL with a user name or password is not put on the command line,
// which every user of the machine can read: the command line has it without
// them, and this environment variable (readable by our user only) has it
// whole. The Player takes the variable's URL when it is the command line's
// with credentials added, and removes the variable.
inline constexpr const char* kSourceUrlVariable = "TILVARON_SOURCE_URL";

// What the engine hands to a Player (the profile's texts for the title style).
struct PlayerLaunch {
    std::int32_t index = 0;   // player index, from 0
    std::string url;
    std::string channelName;  // frame channel name, also the Player's mailbox
    bool hasAudio = false;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string title;
    std::string font;
    std::string size;         // size index
    std::string colour;       // colour name or number, as the profile holds it
    std::string position;     // 0 to 6
    std::string offset;       // 0 to 10
    std::string transparent;  // "1" or "0"
    std::string backColour;   // colour name or number
    std::string alpha;        // box opacity in tenths
    std::int32_t lightDecoding = 0; // percent, 0: decode fully
};

// The settings a Player takes from its 15 arguments.
struct TPlayerArguments {
    std::int32_t PlayerIndex = 0;
    std::string URL;
    std::string MFile;
    bool HasAudio = false;
    std::int32_t OutWidth = 0;
    std::int32_t OutHeight = 0;
    std::string TVTitle;
    std::string FontName;          // file base name: no spaces, lower case
    std::string FontSize;          // pixels, decimal: 4 * index + 8
    std::string FontColor;         // lower case, e.g. 0xffffff
    std::int32_t TitlePos = 0;
    std::int32_t TitleOffset = 0;
    std::string TitleTranspParent; // as given
    std::string Backcolor;         // lower case
    std::string Alpha;             // decimal fraction, e.g. 0.8
    std::int32_t LightDecoding = 0; // percent, 0: decode fully (the optional 16th)
};

// Engine side: the 15 arguments (argv[1..15]), and the 16th when light
// decoding is on. Fails when a colour is neither a colour name nor a number.
Result<std::vector<std::string>> EncodePlayerArguments(const PlayerLaunch& launch);

// Player side: reads argv[1..] (at least 15 entries; a 16th is the light
// decoding when it is 0 to 100; anything else after the 15 is ignored).
// Fails with "ParamCount:" + count when fewer arrive, or with a text naming
// the first argument out of its range and its value ("Argument 11 (title
// position): '99' is out of range (0 to 6)"). The ranges: index 0 or more;
// has-audio -1 or 0; width and height 1 or more, the picture fitting the
// frame block and taken by the media libraries; size index -1 to 99 (a
// non-number counts as 1; -1 is the designer's "no size chosen"); colours "0x" and six hexadecimal digits, as
// ColorToHexStr writes them; position 0 to 6; offset 0 or more (above 10
// drawn as 10); box opacity 0 to 10 tenths. URL, channel, title, font and
// transparent are texts.
Result<TPlayerArguments> ParsePlayerArguments(const std::vector<std::string>& args);

// Player side: the whole source URL for the command line's `url`, from
// kSourceUrlVariable when it holds `url` with credentials; the variable is
// removed from this process's environment either way.
std::string TakeSourceUrl(const std::string& url);

// Helpers the two sides share.
std::string encodeSpaces(std::string_view text);   // " " -> "%20"
std::string decodeSpaces(std::string_view text);   // "%20" -> " "
std::string quoteArgument(std::string_view text);  // 'text', with ' doubled
std::string stripFirstAndLast(std::string_view text);

// The opacity text: tenths as a decimal fraction, shortest general form with
// at most two significant digits ("8" gives "0.8", "10" gives "1").
std::string alphaText(std::int32_t tenths);

} // namespace tv
