/*
 * Reads a profile's INI image into typed settings, checks that a run can use them, and writes the
 * keys of a new profile. readProfile pulls the Output, Main, Players, Sources and Monitor keys
 * through readNumber and readText, which take each key's section, name and default from its
 * ProfileKey. Player cells come from each PlayerN section or, when gridLayoutApplies, from
 * gridPlayerCells. checkRunnable should run before playerGeometry turns cells into pixels through
 * cellWidth and cellHeight. The file-name helpers map a profile name to its path under the
 * profiles folder and back.
 */
#include "common/ProfileSettings.h"

#include "common/AsciiText.h"
#include "common/NumberText.h"

#include <algorithm>
#include <limits>

namespace tv {

namespace profile {
// Each section name is its prefix followed by the number in decimal; no range is checked here, so
// callers choose the numbering.
std::string sourceSection(int k) { return std::string(kSourcePrefix) + integerText(k); }
std::string playerSection(int n) { return std::string(kPlayerPrefix) + integerText(n); }
std::string outputSection(int n) { return std::string(kOutput) + integerText(n); }

// The default is text (start, or startAlt when alt is set) turned into a number by numberOf. A
// stored value that is not an integer also reads as that default, because ReadInteger falls back
// on a failed parse.
std::int32_t readNumber(const TMemIniFile& ini, std::string_view section, const ProfileKey& key, bool alt)
{
    return ini.ReadInteger(section, key.name, numberOf(alt ? key.startAlt : key.start));
}

std::string readText(const TMemIniFile& ini, std::string_view section, const ProfileKey& key)
{
    return ini.ReadString(section, key.name, key.start);
}
} // namespace profile

namespace {

// Saturates at the int32 limits instead of wrapping, so playerGeometry can compute in 64 bits and
// narrow once at the end.
std::int32_t clamp32(std::int64_t v)
{
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(
        v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

} // namespace

namespace {

// `of` picks one default text from a ProfileKey, so the same list of eight keys serves both
// default sets; the order inside the braces must follow the member order of TitleStyle.
template <typename Default>
TitleStyle titleStyle(Default of)
{
    using namespace profile::key;
    return {std::string(of(TitleFont)),  std::string(of(TitleSize)),        std::string(of(TitleColor)),
            std::string(of(TitlePos)),   std::string(of(TitleOffset)),      std::string(of(TitleTransparent)),
            std::string(of(BackColor)),  std::string(of(Alpha))};
}

} // namespace

TitleStyle TitleStyle::startDefaults()
{
    return titleStyle([](const profile::ProfileKey& k) { return k.start; });
}

TitleStyle TitleStyle::changeDefaults()
{
    return titleStyle([](const profile::ProfileKey& k) { return k.change; });
}

// Each field is read from its key's own section, with the matching field of `d` as the fallback,
// so passing startDefaults or changeDefaults decides what an absent key becomes.
TitleStyle readTitleStyle(const TMemIniFile& ini, const TitleStyle& d)
{
    using namespace profile::key;
    const auto read = [&](const profile::ProfileKey& k, const std::string& def) {
        return ini.ReadString(k.section, k.name, def);
    };
    TitleStyle t;
    t.font = read(TitleFont, d.font);
    t.size = read(TitleSize, d.size);
    t.color = read(TitleColor, d.color);
    t.pos = read(TitlePos, d.pos);
    t.offset = read(TitleOffset, d.offset);
    t.transparent = read(TitleTransparent, d.transparent);
    t.backColor = read(BackColor, d.backColor);
    t.alpha = read(Alpha, d.alpha);
    return t;
}

ProfileSource readSource(const TMemIniFile& ini, int k)
{
    using namespace profile;
    const std::string section = sourceSection(k);
    return {readText(ini, section, key::SourceURL), readText(ini, section, key::SourceTitle)};
}

// One cell serves as both the size span and the place. Example: index 5 with columns 4 gives
// column 1, row 1. A columns value of 0 or less counts as 1, which avoids dividing by zero and
// stacks the players in one column.
PlayerCells gridPlayerCells(int index, int columns)
{
    const int perRow = std::max(columns, 1);
    const std::int32_t column = index % perRow;
    const std::int32_t row = index / perRow;
    return {column, row, column, row, column, row};
}

std::int32_t ProfileSettings::cellWidth() const
{
    // Integer division drops leftover pixels: gridWidth 1930 over 4 columns gives 482.
    return columns > 0 ? gridWidth / columns : 0;
}

std::int32_t ProfileSettings::cellHeight() const
{
    return rows > 0 ? gridHeight / rows : 0;
}

// An index past the players gives all-zero geometry. The width spans cells sizeLeft to right
// inclusive, less one border on each side, and x is posLeft's cell plus one border. Example: cell
// 480, border 2, sizeLeft 0, right 1: width (1-0+1)*480-4 = 956, and posLeft 1 gives x 482.
// Products are taken in 64 bits so that large cell numbers cannot overflow before clamp32.
PlayerGeometry ProfileSettings::playerGeometry(size_t i) const
{
    PlayerGeometry g;
    if (i >= players.size())
        return g;
    const PlayerCells& c = players[i];
    const std::int64_t cw = cellWidth();
    const std::int64_t ch = cellHeight();
    g.width = clamp32((std::int64_t(c.right) - c.sizeLeft + 1) * cw - 2 * std::int64_t(border));
    g.height = clamp32((std::int64_t(c.bottom) - c.sizeTop + 1) * ch - 2 * std::int64_t(border));
    g.x = clamp32(std::int64_t(c.posLeft) * cw + border);
    g.y = clamp32(std::int64_t(c.posTop) * ch + border);
    return g;
}

MonitorSettings readMonitorSettings(const TMemIniFile& ini)
{
    using namespace profile;
    // An absent or non-numeric duration reads as the key's default, then every value is forced
    // into the key's min..max range.
    auto seconds = [&](const ProfileKey& k) { return std::clamp(readNumber(ini, k), k.min, k.max); };
    MonitorSettings m;
    // Any nonzero integer turns Alarms or Meters on.
    m.alarms = readNumber(ini, key::Alarms) != 0;
    m.meters = readNumber(ini, key::Meters) != 0;
    m.freezeSeconds = seconds(key::FreezeSeconds);
    m.blackSeconds = seconds(key::BlackSeconds);
    m.silenceSeconds = seconds(key::SilenceSeconds);
    m.listen = readText(ini, key::Listen);
    return m;
}

ProfileSettings readProfile(const TMemIniFile& ini)
{
    using namespace profile;
    ProfileSettings s;
    s.outputUrl = readText(ini, key::OutputURL);
    s.recording = readText(ini, key::Recording);
    // Outputs 2 to kMaxOutputs are kept only when they name a URL, so `outputs` stays in number
    // order, but the numbers may skip.
    for (int n = 2; n <= kMaxOutputs; ++n) {
        const std::string section = outputSection(n);
        FurtherOutput o;
        o.number = n;
        o.url = readText(ini, section, key::OutputURL);
        o.format = readText(ini, section, key::Format);
        o.recording = readText(ini, section, key::Recording);
        if (!o.url.empty())
            s.outputs.push_back(std::move(o));
    }
    s.outWidth = readNumber(ini, key::OutputWidth);
    s.outHeight = readNumber(ini, key::OutputHeight);
    // The same Width and Height keys as outWidth and outHeight, but with the alternate default, so
    // the two pairs differ only when a key is absent.
    s.gridWidth = readNumber(ini, key::OutputWidth, true);
    s.gridHeight = readNumber(ini, key::OutputHeight, true);
    s.columns = readNumber(ini, key::Columns);
    s.rows = readNumber(ini, key::Rows);
    s.border = readNumber(ini, key::Border);
    s.format = readText(ini, key::Format);
    s.borderColor = readText(ini, key::BorderColor);

    s.mainUrl = readText(ini, key::MainURL);
    s.mainWidth = readNumber(ini, key::MainWidth);
    s.mainHeight = readNumber(ini, key::MainHeight);
    s.mainLeft = readNumber(ini, key::MainLeft);
    s.mainTop = readNumber(ini, key::MainTop);

    // A negative count becomes 0, so the resize below never gets a negative size.
    s.playersCount = std::max<std::int32_t>(0, readNumber(ini, key::PlayersCount));
    s.changeMode = readNumber(ini, key::ChangeMode);
    s.audio = readNumber(ini, key::Audio);
    s.audioLanguage = readText(ini, key::AudioLanguage);
    s.changeInterval = readNumber(ini, key::ChangeInterval);
    s.lightDecoding = std::clamp(readNumber(ini, key::LightDecoding), key::LightDecoding.min, key::LightDecoding.max);
    s.title = readTitleStyle(ini, TitleStyle::startDefaults());

    s.sourcesCount = readNumber(ini, key::SourcesCount);

    // At most kMaxPlayersCount players are read, but playersCount keeps the stored number so that
    // checkRunnable can report the excess.
    const std::int32_t readable = std::min(s.playersCount, kMaxPlayersCount);
    s.players.resize(static_cast<size_t>(readable));
    // Grid layout is decided once for all readable players. If it is off, each player reads its
    // own section, and absent keys take the same defaults as PlayerCells.
    s.gridLayout = gridLayoutApplies(ini, readable);
    for (std::int32_t i = 0; i < readable; ++i) {
        const std::string section = playerSection(i + 1);
        PlayerCells& c = s.players[static_cast<size_t>(i)];
        if (s.gridLayout) {
            c = gridPlayerCells(i, s.columns);
            continue;
        }
        c.sizeLeft = readNumber(ini, section, key::PlayerLeft);
        c.sizeTop = readNumber(ini, section, key::PlayerTop);
        c.right = readNumber(ini, section, key::PlayerRight);
        c.bottom = readNumber(ini, section, key::PlayerBottom);
        // Left and Top are read a second time with their alternate defaults, because the same keys
        // both size and place the player.
        c.posLeft = readNumber(ini, section, key::PlayerLeft, true);
        c.posTop = readNumber(ini, section, key::PlayerTop, true);
    }
    s.monitor = readMonitorSettings(ini);
    return s;
}

// Sections are checked first, so any one PlayerN section among players 1 to playersCount overrides
// Layout=Grid. The Layout value is compared without regard to case.
bool gridLayoutApplies(const TMemIniFile& ini, std::int32_t playersCount)
{
    using namespace profile;
    for (std::int32_t n = 1; n <= playersCount; ++n)
        if (ini.SectionExists(playerSection(n)))
            return false;
    return equalNoCase(readText(ini, key::Layout), kGridLayout);
}

// Checks run in a fixed order, and only the first failure is reported; an empty Status means the
// settings are usable.
Status checkRunnable(const ProfileSettings& s)
{
    if (s.columns < 1)
        return fail("The profile's Output Columns must be at least 1, it is " + integerText(s.columns));
    if (s.rows < 1)
        return fail("The profile's Output Rows must be at least 1, it is " + integerText(s.rows));
    if (s.playersCount > profile::kMaxPlayersCount)
        return fail("The profile's Players Count " + integerText(s.playersCount) + " is above the limit of "
                    + integerText(profile::kMaxPlayersCount));
    if (s.sourcesCount < 1)
        return fail("The profile needs at least one source (Sources Count is "
                    + integerText(s.sourcesCount) + ")");
    return {};
}

void writeNewProfile(TMemIniFile& ini)
{
    // Only keys flagged written go in, in allKeys order, under their spelling and with their fresh
    // value. A key already in the image is overwritten in place.
    for (const profile::ProfileKey& k : profile::allKeys())
        if (k.written)
            ini.WriteString(k.section, k.spelling(), k.fresh);
}

// Example: "/opt/tv" and "News" give "/opt/tv/Profiles/News.ini". An empty currentDir gives a
// relative path.
std::string profileFileName(std::string_view currentDir, std::string_view name)
{
    std::string path(currentDir);
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += profile::kProfilesFolder;
    path += name;
    path += profile::kProfileExtension;
    return path;
}

// Example: "/opt/tv/Profiles/News.ini" gives "News". The dot must follow at least one character,
// so ".ini" stays as it is. A dot in a folder name is never used, because the search runs only
// after the last slash.
std::string profileName(std::string_view path)
{
    const size_t slash = path.rfind('/');
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = file.rfind('.');
    if (dot != std::string_view::npos && dot > 0)
        file = file.substr(0, dot);
    return std::string(file);
}

} // namespace tv
