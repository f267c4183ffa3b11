#pragma once
// Every key of a profile, declared once: its section, what it takes, and the
// value each reader assumes when it is missing. The engine's reader, the
// new-profile writer, the designer's panels and matrix, the list of known
// keys, the profile check and the guide (docs/profiles.md, walked by a test)
// all take names and defaults from here.
//
// Defaults are texts, as the profile holds them; a number key's text is a
// decimal integer. Where one reader reads a key twice with two defaults
// (Output Width for the picture and for the grid; a Player's Left for its
// size and for its place) the second is `startAlt`. The title keys have a
// second default too: when a player changes its source (`change`). Pure
// data, any thread.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tv::profile {

inline constexpr std::string_view kOutput = "Output";
inline constexpr std::string_view kMain = "Main";
inline constexpr std::string_view kPlayers = "Players";
inline constexpr std::string_view kSources = "Sources";
inline constexpr std::string_view kMonitor = "Monitor";
inline constexpr std::string_view kSourcePrefix = "Source"; // + k, from 1
inline constexpr std::string_view kPlayerPrefix = "Player"; // + n, from 1

// What a key's value must be.
enum class KeyType {
    Text,     // anything
    Number,   // an integer (decimal, "$" or "0x" hexadecimal), within min..max
    Flag,     // 0 or 1
    Colour,   // a colour name or number (see Colors.h)
    Url,      // a URL or a file
    Options,  // encoder and container options in FFmpeg's command-line form
    Address,  // "[HOST:]PORT"
    Placement, // how players are laid out without [PlayerN] sections
    Language, // an ISO 639-2 language code: three letters a-z
};

struct ProfileKey {
    std::string_view section;   // "Source" and "Player" stand for the numbered sections
    std::string_view name;
    KeyType type = KeyType::Text;
    std::string_view start;     // the engine's default when a profile starts
    std::string_view startAlt;  // its second default, where it reads the key twice
    std::string_view change;    // title keys: when a player changes its source
    std::string_view designer;  // what the designer shows when the key is missing
    std::string_view fresh;     // written into a new profile (see written)
    bool written = false;       // a new profile holds the key
    std::string_view writtenAs; // its spelling there, when not `name`
    std::int32_t min = INT32_MIN; // Number: the range
    std::int32_t max = INT32_MAX;

    std::string_view spelling() const { return writtenAs.empty() ? name : writtenAs; }
};

// Layout=Grid: the players without [PlayerN] sections, one cell each.
inline constexpr std::string_view kGridLayout = "Grid";

// What a Language key takes: three letters a-z.
constexpr bool isLanguageCode(std::string_view text)
{
    if (text.size() != 3)
        return false;
    for (char c : text)
        if (c < 'a' || c > 'z')
            return false;
    return true;
}

// A number key's default text as a number (decimal, with an optional "-";
// 0 for the empty text).
constexpr std::int32_t numberOf(std::string_view text)
{
    const bool negative = !text.empty() && text.front() == '-';
    std::int32_t value = 0;
    for (char c : text.substr(negative ? 1 : 0))
        value = value * 10 + (c - '0');
    return negative ? -value : value;
}

namespace key {
using enum KeyType;
// Each key: section, name, type, start, startAlt, change, designer, fresh,
// written, writtenAs, min, max (the fields of ProfileKey, in order).
// A number without a bound on that side.
inline constexpr std::int32_t kLow = INT32_MIN;
inline constexpr std::int32_t kHigh = INT32_MAX;
// [Output]
inline constexpr ProfileKey OutputURL{kOutput, "URL", Url, "", "", "", "UDP://127.0.0.1:1234?pkt_size=1316",
                                      "UDP://127.0.0.1:1234?pkt_size=1316", true, {}, kLow, kHigh};
inline constexpr ProfileKey OutputWidth{kOutput, "Width", Number, "720", "1", "", "720", "720", true, {}, kLow,
                                        kHigh};
inline constexpr ProfileKey OutputHeight{kOutput, "Height", Number, "576", "1", "", "576", "576", true, {}, kLow,
                                         kHigh};
inline constexpr ProfileKey Columns{kOutput, "Columns", Number, "1", "", "", "10", "10", true, {}, 1, kHigh};
inline constexpr ProfileKey Rows{kOutput, "Rows", Number, "1", "", "", "10", "10", true, {}, 1, kHigh};
inline constexpr ProfileKey Border{kOutput, "Border", Number, "1", "", "", "2", "2", true, {}, 0, kHigh};
inline constexpr ProfileKey Format{kOutput, "Format", Options, "-c:v mpeg2video", "", "",
                                   "-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts",
                                   "-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts", true, {}, kLow, kHigh};
inline constexpr ProfileKey Recording{kOutput, "Recording", Text, "", "", "", "", "", false, {}, kLow, kHigh};
inline constexpr ProfileKey BorderColor{kOutput, "BorderColor", Colour, "clblack", "", "", "White", "clWhite", true,
                                        {}, kLow, kHigh};
// [Main]
inline constexpr ProfileKey MainURL{kMain, "URL", Url, "", "", "", "", "", true, {}, kLow, kHigh};
inline constexpr ProfileKey MainWidth{kMain, "Width", Number, "360", "", "", "100", "100", true, {}, kLow, kHigh};
inline constexpr ProfileKey MainHeight{kMain, "Height", Number, "288", "", "", "100", "100", true, {}, kLow, kHigh};
inline constexpr ProfileKey MainLeft{kMain, "Left", Number, "100", "", "", "", "", true, {}, kLow, kHigh};
inline constexpr ProfileKey MainTop{kMain, "Top", Number, "100", "", "", "", "", true, {}, kLow, kHigh};
// [Players]
inline constexpr ProfileKey PlayersCount{kPlayers, "Count", Number, "0", "", "", "4", "4", true, {}, 1, kHigh};
inline constexpr ProfileKey ChangeMode{kPlayers, "ChangeMode", Number, "1", "", "", "0", "0", true, {}, 0, 3};
inline constexpr ProfileKey Audio{kPlayers, "Audio", Number, "0", "", "", "0", "0", true, "audio", 0, 2};
inline constexpr ProfileKey AudioLanguage{kPlayers, "AudioLanguage", Language, "", "", "", "", "", false, {}, kLow,
                                          kHigh};
inline constexpr ProfileKey ChangeInterval{kPlayers, "ChangeInterval", Number, "3", "", "", "30", "30", true, {},
                                           kLow, kHigh};
inline constexpr ProfileKey TitleFont{kPlayers, "TitleFont", Text, "tahoma", "", "tahoma", "tahoma", "tahoma", true,
                                      {}, kLow, kHigh};
inline constexpr ProfileKey TitleSize{kPlayers, "TitleSize", Number, "12", "", "1", "1", "1", true, {}, 0, 99};
inline constexpr ProfileKey TitleColor{kPlayers, "TitleColor", Colour, "clwhite", "", "clwhite", "red", "clRed", true,
                                       {}, kLow, kHigh};
inline constexpr ProfileKey BackColor{kPlayers, "BackColor", Colour, "clblack", "", "clwhite", "white", "clWhite",
                                      true, {}, kLow, kHigh};
inline constexpr ProfileKey TitlePos{kPlayers, "TitlePos", Number, "1", "", "1", "1", "1", true, {}, 0, 6};
inline constexpr ProfileKey TitleOffset{kPlayers, "TitleOffset", Number, "1", "", "1", "0", "0", true, {}, 0, 10};
inline constexpr ProfileKey TitleTransparent{kPlayers, "TitleTransparent", Flag, "1", "", "1", "1", "1", true, {},
                                             kLow, kHigh};
inline constexpr ProfileKey Alpha{kPlayers, "Alpha", Number, "10", "", "10", "10", "10", true, {}, 0, 10};
inline constexpr ProfileKey Layout{kPlayers, "Layout", Placement, "", "", "", "", "", false, {}, kLow, kHigh};
inline constexpr ProfileKey LightDecoding{kPlayers, "LightDecoding", Number, "50", "", "", "", "", false, {}, 0, 100};
// [Sources]
inline constexpr ProfileKey SourcesCount{kSources, "Count", Number, "1", "", "", "0", "0", true, {}, 1, kHigh};
// [Source1] ... [SourceN]
inline constexpr ProfileKey SourceURL{kSourcePrefix, "URL", Url, "", "", "", "", "", false, {}, kLow, kHigh};
inline constexpr ProfileKey SourceTitle{kSourcePrefix, "Title", Text, "", "", "", "", "", false, {}, kLow, kHigh};
// [Player1] ... [PlayerN]: the size's default first, the place's second
inline constexpr ProfileKey PlayerLeft{kPlayerPrefix, "Left", Number, "1", "100", "", "100", "", false, {}, kLow,
                                       kHigh};
inline constexpr ProfileKey PlayerTop{kPlayerPrefix, "Top", Number, "1", "100", "", "100", "", false, {}, kLow,
                                      kHigh};
inline constexpr ProfileKey PlayerRight{kPlayerPrefix, "Right", Number, "1", "", "", "-1", "", false, {}, kLow,
                                        kHigh};
inline constexpr ProfileKey PlayerBottom{kPlayerPrefix, "Bottom", Number, "1", "", "", "-1", "", false, {}, kLow,
                                         kHigh};
// [Monitor]
inline constexpr ProfileKey Alarms{kMonitor, "Alarms", Flag, "0", "", "", "", "", false, {}, kLow, kHigh};
inline constexpr ProfileKey Meters{kMonitor, "Meters", Flag, "0", "", "", "", "", false, {}, kLow, kHigh};
inline constexpr ProfileKey FreezeSeconds{kMonitor, "FreezeSeconds", Number, "10", "", "", "", "", false, {}, 1,
                                          86400};
inline constexpr ProfileKey BlackSeconds{kMonitor, "BlackSeconds", Number, "10", "", "", "", "", false, {}, 1, 86400};
inline constexpr ProfileKey SilenceSeconds{kMonitor, "SilenceSeconds", Number, "10", "", "", "", "", false, {}, 1,
                                           86400};
inline constexpr ProfileKey Listen{kMonitor, "Listen", Address, "", "", "", "", "", false, {}, kLow, kHigh};
} // namespace key

// Every key, section by section in file order (the order a new profile is
// written in).
inline constexpr ProfileKey kAllKeys[] = {
    key::OutputURL,    key::OutputWidth,   key::OutputHeight,   key::Columns,       key::Rows,
    key::Border,       key::Format,        key::BorderColor,    key::Recording,    key::MainURL,       key::MainWidth,
    key::MainHeight,   key::MainLeft,      key::MainTop,        key::PlayersCount,  key::ChangeMode,
    key::Audio,        key::AudioLanguage, key::ChangeInterval, key::TitleFont,     key::TitleSize,     key::TitleColor,
    key::BackColor,    key::TitlePos,      key::TitleOffset,    key::TitleTransparent, key::Alpha,
    key::Layout,       key::LightDecoding, key::SourcesCount,  key::SourceURL,      key::SourceTitle,   key::PlayerLeft,
    key::PlayerTop,    key::PlayerRight,   key::PlayerBottom,   key::Alarms,        key::Meters,
    key::FreezeSeconds, key::BlackSeconds, key::SilenceSeconds, key::Listen,
};

inline std::span<const ProfileKey> allKeys() { return kAllKeys; }

// A key as messages name it: "Output BorderColor".
inline std::string keyLabel(const ProfileKey& key)
{
    return std::string(key.section) + " " + std::string(key.name);
}

} // namespace tv::profile
