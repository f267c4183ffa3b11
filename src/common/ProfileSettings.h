#pragma once
// The typed view of a profile: what the engine reads when a profile starts
// or a player changes its source, and the keys of a new profile, with the
// names and defaults of the key table (ProfileKeys.h). Pure functions over a
// TMemIniFile image; the caller owns the image and its thread.

#include "platform/Result.h"
#include "common/ProfileKeys.h"
#include "common/TMemIniFile.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

namespace profile {
inline constexpr std::string_view kProfilesFolder = "Profiles/";
inline constexpr std::string_view kProfileExtension = ".ini";
// More players than this is a typing error, not a wall: each one is a process.
inline constexpr std::int32_t kMaxPlayersCount = 1000;
// Further outputs: [Output2] to [Output16], each with its own URL and Format.
inline constexpr int kMaxOutputs = 16;

std::string sourceSection(int k);
std::string playerSection(int n);
std::string outputSection(int n);   // "Output2"; n >= 2

// A key's value as the engine reads it at start (`alt`: its second
// default), as a number or a text.
std::int32_t readNumber(const TMemIniFile& ini, std::string_view section, const ProfileKey& key, bool alt = false);
std::string readText(const TMemIniFile& ini, std::string_view section, const ProfileKey& key);
inline std::int32_t readNumber(const TMemIniFile& ini, const ProfileKey& key, bool alt = false)
{
    return readNumber(ini, key.section, key, alt);
}
inline std::string readText(const TMemIniFile& ini, const ProfileKey& key)
{
    return readText(ini, key.section, key);
}
} // namespace profile

// The title keys of section Players, as text: the engine passes them to a
// Player unchanged (the two colours after conversion to hexadecimal).
struct TitleStyle {
    std::string font;
    std::string size;
    std::string color;
    std::string pos;
    std::string offset;
    std::string transparent;
    std::string backColor;
    std::string alpha;

    static TitleStyle startDefaults();  // when a profile starts
    static TitleStyle changeDefaults(); // when a player gets another source

    bool operator==(const TitleStyle&) const = default;
};

TitleStyle readTitleStyle(const TMemIniFile& ini, const TitleStyle& defaults);

struct ProfileSource {
    std::string url;
    std::string title;
};

// Source k (from 1); missing keys read as empty.
ProfileSource readSource(const TMemIniFile& ini, int k);

// The cells of one player as the engine reads them at start: Left and Top
// default to 1 where they size the player and to 100 where they place it.
struct PlayerCells {
    std::int32_t sizeLeft = profile::numberOf(profile::key::PlayerLeft.start);
    std::int32_t sizeTop = profile::numberOf(profile::key::PlayerTop.start);
    std::int32_t right = profile::numberOf(profile::key::PlayerRight.start);
    std::int32_t bottom = profile::numberOf(profile::key::PlayerBottom.start);
    std::int32_t posLeft = profile::numberOf(profile::key::PlayerLeft.startAlt);
    std::int32_t posTop = profile::numberOf(profile::key::PlayerTop.startAlt);

    bool operator==(const PlayerCells&) const = default;
};

// The designer's automatic layout (and Layout=Grid): player `index` (from 0)
// takes one cell, row by row from the top left of a wall `columns` wide.
PlayerCells gridPlayerCells(int index, int columns);

// Layout=Grid places the players: the key says so and none of players 1 to
// `playersCount` has a section of its own.
bool gridLayoutApplies(const TMemIniFile& ini, std::int32_t playersCount);

struct PlayerGeometry {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Section Monitor: what the engine watches on the wall and where it tells
// the station's monitoring. A profile without the section monitors nothing
// on the picture and serves nothing (the defaults below).
struct MonitorSettings {
    static constexpr std::int32_t kDefaultSeconds = profile::numberOf(profile::key::FreezeSeconds.start);
    static constexpr std::int32_t kMaxSeconds = profile::key::FreezeSeconds.max;

    bool alarms = false;                           // Alarms=1: slate / red frame on cells not live
    bool meters = false;                           // Meters=1: a level meter on every cell
    std::int32_t freezeSeconds = kDefaultSeconds;  // the same picture this long: frozen
    std::int32_t blackSeconds = kDefaultSeconds;   // near-black this long: black
    std::int32_t silenceSeconds = kDefaultSeconds; // below -60 dBFS this long: silent
    std::string listen;                            // "[HOST:]PORT" of /metrics and /status; empty: none

    // Anything drawn on the picture.
    bool drawsOnWall() const { return alarms || meters; }
    bool operator==(const MonitorSettings&) const = default;
};

// The Monitor keys; a duration below 1 s or above a day is brought into range.
MonitorSettings readMonitorSettings(const TMemIniFile& ini);

// A further output: [OutputN] with its URL and Format.
struct FurtherOutput {
    int number = 0;                      // N of [OutputN], from 2
    std::string url;                     // as stored
    std::string format{profile::key::Format.start};
    std::string recording;               // Recording: see ProfileSettings

    bool operator==(const FurtherOutput&) const = default;
};

// Everything the engine reads when a profile starts, with its defaults.
struct ProfileSettings {
    // Output
    std::string outputUrl;               // as stored; the engine lower-cases it
    std::int32_t outWidth = profile::numberOf(profile::key::OutputWidth.start); // the picture
    std::int32_t outHeight = profile::numberOf(profile::key::OutputHeight.start);
    std::int32_t gridWidth = profile::numberOf(profile::key::OutputWidth.startAlt); // Width again, for the cells
    std::int32_t gridHeight = profile::numberOf(profile::key::OutputHeight.startAlt);
    std::int32_t columns = profile::numberOf(profile::key::Columns.start);
    std::int32_t rows = profile::numberOf(profile::key::Rows.start);
    std::int32_t border = profile::numberOf(profile::key::Border.start);
    std::string format{profile::key::Format.start};
    std::string borderColor{profile::key::BorderColor.start}; // colour text, see colorTextToHex
    // Recording: "" the ring in the recordings folder, "0" none, otherwise
    // the folder of the ring (an HTTP output's recording)
    std::string recording;
    // [Output2] ... [Output16] that name a URL, in number order
    std::vector<FurtherOutput> outputs;
    // Main
    std::string mainUrl;
    std::int32_t mainWidth = profile::numberOf(profile::key::MainWidth.start);
    std::int32_t mainHeight = profile::numberOf(profile::key::MainHeight.start);
    std::int32_t mainLeft = profile::numberOf(profile::key::MainLeft.start);
    std::int32_t mainTop = profile::numberOf(profile::key::MainTop.start);
    // Players
    std::int32_t playersCount = 0;       // never negative
    std::int32_t changeMode = profile::numberOf(profile::key::ChangeMode.start);
    std::int32_t audio = profile::numberOf(profile::key::Audio.start);
    std::string audioLanguage; // the sound tracks' language tag; empty: none
    std::int32_t changeInterval = profile::numberOf(profile::key::ChangeInterval.start); // seconds
    // A player shown at this percent of its source's size or less skips the
    // loop filter (0: never).
    std::int32_t lightDecoding = profile::numberOf(profile::key::LightDecoding.start);
    TitleStyle title = TitleStyle::startDefaults();
    // Sources
    std::int32_t sourcesCount = profile::numberOf(profile::key::SourcesCount.start);
    // Player1 .. Player(playersCount), at most kMaxPlayersCount entries:
    // from their sections, or with Layout=Grid and none of them given, one
    // cell each (gridPlayerCells)
    std::vector<PlayerCells> players;
    bool gridLayout = false;             // the players were laid out by Layout=Grid
    // Monitor
    MonitorSettings monitor;

    // Integer division of the grid; 0 when the divisor is not positive.
    std::int32_t cellWidth() const;
    std::int32_t cellHeight() const;
    // Pixel size and place of player i (from 0).
    PlayerGeometry playerGeometry(size_t i) const;

    bool operator==(const ProfileSettings&) const = default;
};

ProfileSettings readProfile(const TMemIniFile& ini);

// What a run divides by must be at least 1: Output Columns, Output Rows and
// Sources Count; Players Count must not exceed kMaxPlayersCount. The error
// text names the key.
Status checkRunnable(const ProfileSettings& settings);

// Writes the keys of a new profile, in their order and with their values,
// into the image (sections Output, Main, Players, Sources).
void writeNewProfile(TMemIniFile& ini);

// currentDir + "Profiles/" + name + ".ini" (a "/" is added after currentDir
// when it lacks one).
std::string profileFileName(std::string_view currentDir, std::string_view name);

// A profile's name: its file name without folder and extension.
std::string profileName(std::string_view path);

} // namespace tv
