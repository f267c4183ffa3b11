/*
 * Tests the profile readers. readProfile turns INI text held in memory into ProfileSettings: start
 * defaults, ranges, hex numbers, player geometry from cell spans, further outputs and the grid
 * layout. checkRunnable then decides whether the result can be run. The settings file and its log
 * level are read and written both in an installed layout and beside the program. One test parses
 * docs/profiles.md into section.key rows and matches them against profile::allKeys() in both
 * directions, then sets each key to a non-default value to show that some reader picks it up.
 */
#include "common/ProfileSettings.h"
#include "common/SettingsFile.h"

#include "unit/common/common_test_support.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <vector>

namespace tv {
namespace {

// Builds the INI from UTF-8 bytes in memory, so no case touches the disk.
TMemIniFile utf8Ini(const std::string& text) { return TMemIniFile::FromBytes(text, IniEncoding::Utf8); }

TEST(CommonProfile, EmptyProfileGivesTheStartDefaults)
{
    // With no sections at all, every field keeps its start default, and those defaults pass
    // checkRunnable, so an empty profile can be run.
    const ProfileSettings s = readProfile(TMemIniFile());
    EXPECT_EQ(s.outputUrl, "");
    EXPECT_EQ(s.outWidth, 720);
    EXPECT_EQ(s.outHeight, 576);
    EXPECT_EQ(s.cellWidth(), 1);
    EXPECT_EQ(s.cellHeight(), 1);
    EXPECT_EQ(s.border, 1);
    EXPECT_EQ(s.format, "-c:v mpeg2video");
    EXPECT_EQ(s.borderColor, "clblack");
    EXPECT_EQ(s.mainUrl, "");
    EXPECT_EQ(s.mainWidth, 360);
    EXPECT_EQ(s.mainHeight, 288);
    EXPECT_EQ(s.mainLeft, 100);
    EXPECT_EQ(s.mainTop, 100);
    EXPECT_EQ(s.playersCount, 0);
    EXPECT_EQ(s.changeMode, 1);
    EXPECT_EQ(s.audio, 0);
    EXPECT_EQ(s.changeInterval, 3);
    EXPECT_EQ(s.sourcesCount, 1);
    EXPECT_TRUE(s.players.empty());
    const TitleStyle t = s.title;
    EXPECT_EQ(t.font, "tahoma");
    EXPECT_EQ(t.size, "12");
    EXPECT_EQ(t.color, "clwhite");
    EXPECT_EQ(t.pos, "1");
    EXPECT_EQ(t.offset, "1");
    EXPECT_EQ(t.transparent, "1");
    EXPECT_EQ(t.backColor, "clblack");
    EXPECT_EQ(t.alpha, "10");
    // changeDefaults is a second default set: an empty file gives back colour clwhite and size 1,
    // where the plain title defaults are clblack and 12.
    EXPECT_EQ(readTitleStyle(TMemIniFile(), TitleStyle::changeDefaults()).backColor, "clwhite");
    EXPECT_EQ(readTitleStyle(TMemIniFile(), TitleStyle::changeDefaults()).size, "1");
    EXPECT_TRUE(checkRunnable(s).ok());
}

TEST(CommonProfile, PlayerGeometry)
{
    // A 720 x 576 wall of 2 x 2 cells, Border 2; the fifth player has no section.
    const auto ini = utf8Ini("[Output]\nWidth=720\nHeight=576\nColumns=2\nRows=2\nBorder=2\n"
                             "[Players]\nCount=3\n"
                             "[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                             "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=1\n"
                             "[Player9]\nLeft=0\nTop=0\nRight=1\nBottom=1\n");
    // Player9 lies beyond Count=3 and is ignored; the third player has no section and lands at
    // cell 100,100, far outside the 720 x 576 picture.
    const ProfileSettings s = readProfile(ini);
    ASSERT_EQ(s.players.size(), 3u);
    EXPECT_EQ(s.cellWidth(), 360);
    EXPECT_EQ(s.cellHeight(), 288);
    struct Expect {
        std::int32_t w, h, x, y;
    };
    // Cells are 720/2 = 360 by 576/2 = 288, and Border 2 is taken off each side: Player1 at cell
    // 0,0 is 360-4 = 356 wide at x = 0+2 = 2; Player2 spans rows 0..1, so it is 2*288-4 = 572 high
    // at x = 360+2 = 362.
    const Expect expect[] = {
        {356, 284, 2, 2},
        {356, 572, 362, 2},
        {360 - 4, 288 - 4, 100 * 360 + 2, 100 * 288 + 2}, // one cell, far outside the picture
    };
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PlayerGeometry g = s.playerGeometry(i);
        EXPECT_EQ(g.width, expect[i].w);
        EXPECT_EQ(g.height, expect[i].h);
        EXPECT_EQ(g.x, expect[i].x);
        EXPECT_EQ(g.y, expect[i].y);
    }

    // Player3 on a 720 x 576 wall of 10 x 10 cells with Border 2.
    const auto ten = readProfile(utf8Ini("[Output]\nWidth=720\nHeight=576\nColumns=10\nRows=10\nBorder=2\n"
                                         "[Players]\nCount=3\n[Player3]\nLeft=2\nTop=1\nRight=3\nBottom=1\n"));
    // Cells are 720/10 = 72 by 576/10 = 57 (integer division). Columns 2..3 give width 2*72-4 =
    // 140 at x = 2*72+2 = 146, and row 1 gives height 57-4 = 53 at y = 57+2 = 59.
    const PlayerGeometry g = ten.playerGeometry(2);
    EXPECT_EQ(g.width, 140);
    EXPECT_EQ(g.height, 53);
    EXPECT_EQ(g.x, 146);
    EXPECT_EQ(g.y, 59);
}

TEST(CommonProfile, HexAndBadNumbersAndRunnability)
{
    // Section and key names ignore case, and both 0x and $ mark hex (720 and 576). Rows=abc keeps
    // 1 and Count=-3 becomes 0. Columns=0 leaves cellWidth 0, and checkRunnable refuses it, naming
    // Columns.
    const auto s = readProfile(utf8Ini("[output]\nWIDTH=0x2D0\nHeight=$240\nColumns=0\nRows=abc\n"
                                       "[Players]\nCount=-3\nAUDIO=2\n[Sources]\nCount=0\n"));
    EXPECT_EQ(s.outWidth, 720);
    EXPECT_EQ(s.outHeight, 576);
    EXPECT_EQ(s.rows, 1); // not a number: the default
    EXPECT_EQ(s.playersCount, 0);
    EXPECT_EQ(s.audio, 2);
    EXPECT_EQ(s.cellWidth(), 0); // no division by zero
    const Status columns = checkRunnable(s);
    ASSERT_FALSE(columns.ok());
    EXPECT_NE(columns.error().find("Columns"), std::string::npos);

    // Sources Count=0 on its own is enough to be refused, with a message that mentions "source".
    ProfileSettings noSources = readProfile(utf8Ini("[Sources]\nCount=0\n"));
    const Status sources = checkRunnable(noSources);
    ASSERT_FALSE(sources.ok());
    EXPECT_NE(sources.error().find("source"), std::string::npos);

    // A typing error in Players Count is refused, without reserving room for it.
    const auto typo = readProfile(utf8Ini("[Players]\nCount=2147483647\n"));
    // The players list stops at kMaxPlayersCount whatever Count says, and checkRunnable refuses
    // the excess by naming "Players Count"; 1000 players is still accepted.
    EXPECT_EQ(typo.players.size(), static_cast<size_t>(profile::kMaxPlayersCount));
    const Status tooMany = checkRunnable(typo);
    ASSERT_FALSE(tooMany.ok());
    EXPECT_NE(tooMany.error().find("Players Count"), std::string::npos);
    EXPECT_TRUE(checkRunnable(readProfile(utf8Ini("[Players]\nCount=1000\n"))).ok());

    // Absurd cell numbers saturate instead of overflowing.
    const auto huge = readProfile(utf8Ini("[Players]\nCount=1\n[Player1]\nLeft=-2147483648\nRight=2147483647\n"));
    // The span from INT32_MIN to INT32_MAX is clamped to INT32_MAX, and an index past the last
    // player gives width 0 instead of failing.
    EXPECT_EQ(huge.playerGeometry(0).width, INT32_MAX);
    EXPECT_EQ(huge.playerGeometry(5).width, 0);
}

TEST(CommonProfile, SourcesAndNewProfileFile)
{
    const auto ini = utf8Ini("[Source2]\nURL=udp://239.1.1.1:1234\nTitle=News\n");
    // readSource reads [SourceN] for the N it is given; a number with no section gives an empty
    // URL.
    EXPECT_EQ(readSource(ini, 2).url, "udp://239.1.1.1:1234");
    EXPECT_EQ(readSource(ini, 2).title, "News");
    EXPECT_EQ(readSource(ini, 1).url, "");

    test::TempFolder dir;
    TMemIniFile fresh(dir.file("fresh.ini"));
    // The written file must match data/new_profile.ini byte for byte, so any change to the keys
    // writeNewProfile writes, or to their order, means updating that file too.
    writeNewProfile(fresh);
    ASSERT_TRUE(fresh.UpdateFile().ok());
    EXPECT_EQ(test::readBytes(dir.file("fresh.ini")), test::readBytes(test::dataFile("new_profile.ini")));

    // The folder gets "Profiles/" added, with or without a trailing slash. profileName drops the
    // folder and only the last extension, so "v1.2.ini" keeps its dot.
    EXPECT_EQ(profileFileName("/home/op", "Night wall"), "/home/op/Profiles/Night wall.ini");
    EXPECT_EQ(profileFileName("/home/op/", "a"), "/home/op/Profiles/a.ini");
    EXPECT_EQ(profileName("/home/op/Profiles/Night wall.ini"), "Night wall");
    EXPECT_EQ(profileName("v1.2.ini"), "v1.2");
}

TEST(CommonProfile, SettingsFileLogLevel)
{
    test::TempFolder dir;
    const std::string path = settingsFileName(dir.folder());
    // settingsFileName joins the file name straight onto the folder, so the folder must end in a
    // slash.
    EXPECT_EQ(path, dir.folder() + "TConfig.ini");
    // A settings file that does not exist reads log level 1.
    EXPECT_EQ(readLogLevel(TMemIniFile(path, IniEncoding::Utf8)), 1);

    TMemIniFile settings(path, IniEncoding::Utf8);
    writeLogLevel(settings, 5);
    ASSERT_TRUE(settings.UpdateFile().ok());
    // Saving writes a UTF-8 byte order mark, CRLF line ends and a blank line after the section.
    EXPECT_EQ(test::readBytes(path), "\xEF\xBB\xBF[Settings]\r\nLogLevel=5\r\n\r\n");
    // Edited by hand without the mark and with other letter case.
    test::writeBytes(path, "[settings]\nloglevel = 7\n");
    EXPECT_EQ(readLogLevel(TMemIniFile(path, IniEncoding::Utf8)), 7);
}

} // namespace
} // namespace tv

namespace tv {
namespace {

// Installed, the settings are the user's: read from the shipped default
// until the first save, which makes the user's folder and file; beside the
// program otherwise.
TEST(CommonProfile, SettingsFileOfEachLayout)
{
    // Builds an installed tree, usr/bin beside usr/share/tilvaron, with a shipped TConfig.ini at
    // level 3.
    test::TempFolder dir;
    const std::filesystem::path usr = dir.path() / "usr";
    std::filesystem::create_directories(usr / "bin");
    std::filesystem::create_directories(usr / "share" / "tilvaron");
    test::writeBytes((usr / "share" / "tilvaron" / "TConfig.ini").string(), "[Settings]\nLogLevel=3\n");
    const std::string config = dir.folder() + "home/.config/";
    // The environment lookup answers only XDG_CONFIG_HOME, which points into the temporary folder.
    const auto env = [&config](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "XDG_CONFIG_HOME")
            return config;
        return std::nullopt;
    };
    const auto installed = platform::InstallLayout::forProgramFolder((usr / "bin").string(), env);
    ASSERT_TRUE(installed.installed());

    // The file is named under XDG_CONFIG_HOME, yet the first read gets the shipped level 3 because
    // the user's file does not exist yet. After the save, a fresh open reads 6, while the shipped
    // file stays at 3.
    TMemIniFile settings = openSettingsFile(installed);
    EXPECT_EQ(settings.FileName(), config + "tilvaron/TConfig.ini");
    EXPECT_EQ(readLogLevel(settings), 3);
    writeLogLevel(settings, 6);
    ASSERT_TRUE(saveSettingsFile(settings).ok());
    EXPECT_EQ(readLogLevel(openSettingsFile(installed)), 6);
    EXPECT_EQ(readLogLevel(TMemIniFile((usr / "share" / "tilvaron" / "TConfig.ini").string(), IniEncoding::Utf8)), 3);

    const auto beside = platform::InstallLayout::forProgramFolder(dir.folder() + "build/bin", env);
    std::filesystem::create_directories(dir.path() / "build" / "bin");
    // Beside the program the file sits in the program folder itself; there is none there yet, so
    // kDefaultLogLevel is read.
    TMemIniFile own = openSettingsFile(beside);
    EXPECT_EQ(own.FileName(), dir.folder() + "build/bin/TConfig.ini");
    EXPECT_EQ(readLogLevel(own), kDefaultLogLevel);
}

// The guide's word for each type of the key table.
std::string guideType(profile::KeyType type)
{
    using enum profile::KeyType;
    // Text falls out of the switch to "text", so every enumerator is covered, and so is any value
    // outside them.
    switch (type) {
    case Number: return "number";
    case Flag: return "flag";
    case Colour: return "colour";
    case Url: return "URL";
    case Options: return "options";
    case Address: return "address";
    case Placement: return "layout";
    case Language: return "language";
    case Text: break;
    }
    return "text";
}

// Each byte goes through unsigned char because passing a negative char to std::tolower is
// undefined.
std::string lowerText(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Every key the guide describes is one of the key table, with the table's
// type and start default, and the other way round; and every key of the
// table changes what the readers read.
TEST(CommonProfile, GuideDescribesEveryKeyOfTheTable)
{
    std::ifstream guide(std::string(TILVARON_SOURCE_DIR) + "/docs/profiles.md");
    ASSERT_TRUE(guide) << "docs/profiles.md is missing";
    std::set<std::string> documented;
    std::map<std::string, std::vector<std::string>> rows; // section.key: the row's cells
    std::string section;
    for (std::string line; std::getline(guide, line);) {
        // A "### [" heading opens a section and a "## " heading closes it; only rows starting "|
        // `" inside a section count as keys.
        if (line.rfind("### [", 0) == 0) {
            // "### [Source1] … [SourceN]" names the numbered sections by prefix.
            section = line.substr(5, line.find(']') - 5);
            while (!section.empty() && std::isdigit(static_cast<unsigned char>(section.back())))
                section.pop_back();
        } else if (line.rfind("## ", 0) == 0) {
            section.clear();
        } else if (!section.empty() && line.rfind("| `", 0) == 0) {
            // The key's name sits between the backtick at index 3 and the next backtick.
            const std::string name = section + "." + line.substr(3, line.find('`', 3) - 3);
            documented.insert(name);
            std::vector<std::string>& cells = rows[name];
            // Cells are split at " | ", and the first cell skips the space after the leading '|'.
            // Text after the last " | " is never kept, so "| `Width` | number | M | 720 | 1920 |"
            // yields `Width`, number, M, 720.
            for (size_t at = 1, next; (next = line.find(" | ", at)) != std::string::npos; at = next + 3)
                cells.push_back(line.substr(at + (at == 1 ? 1 : 0), next - at - (at == 1 ? 1 : 0)));
        }
    }
    std::set<std::string> known;
    for (const profile::ProfileKey& k : profile::allKeys()) {
        const std::string name = std::string(k.section) + "." + std::string(k.name);
        known.insert(name);
        const auto row = rows.find(name);
        // Keys missing from the guide are skipped here; the set comparison below reports them.
        if (row == rows.end())
            continue;
        // Key | Type | Meaning | Default | Example
        ASSERT_GE(row->second.size(), 4u) << name;
        EXPECT_EQ(row->second[1], guideType(k.type)) << name;
        // The table's start default must appear, ignoring case, somewhere in the guide's Default
        // cell.
        if (!k.start.empty()) {
            EXPECT_NE(lowerText(row->second[3]).find(lowerText(std::string(k.start))), std::string::npos)
                << name << ": the default " << k.start << " is not in \"" << row->second[3] << "\"";
        }
        const std::string fresh = lowerText(std::string(k.fresh));
        // A written key whose new-profile value differs from its start default must have that
        // value after "new profile: " in the Default cell.
        if (k.written && !fresh.empty() && fresh != lowerText(std::string(k.start))) {
            const std::string cell = lowerText(row->second[3]);
            const size_t said = cell.find("new profile: ");
            EXPECT_TRUE(said != std::string::npos && cell.find(fresh, said) != std::string::npos)
                << name << ": a new profile's " << k.fresh << " is not in \"" << row->second[3] << "\"";
        }
    }
    EXPECT_EQ(documented, known);

    // A profile with one player and one source; then each key in turn set to
    // a value that differs from every default.
    const std::string base = "[Players]\nCount=1\n[Sources]\nCount=1\n[Source1]\n[Player1]\n";
    // Compares the output of all three readers; the source is compared by URL and title only.
    struct Read {
        ProfileSettings settings;
        ProfileSource source;
        TitleStyle change;
        bool operator==(const Read& o) const
        {
            return settings == o.settings && source.url == o.source.url && source.title == o.source.title &&
                   change == o.change;
        }
    };
    const auto read = [](const TMemIniFile& ini) {
        return Read{readProfile(ini), readSource(ini, 1), readTitleStyle(ini, TitleStyle::changeDefaults())};
    };
    // base gives player 1 and source 1 sections, so keys of the numbered sections have somewhere
    // to go.
    const Read plain = read(utf8Ini(base));
    for (const profile::ProfileKey& k : profile::allKeys()) {
        std::string sectionName(k.section);
        // Keys of numbered sections are written into their first section, such as Source1.
        if (sectionName == profile::kSourcePrefix || sectionName == profile::kPlayerPrefix)
            sectionName += "1";
        // Placement is tried without [Player1], since a layout only applies when no player has a
        // section of its own.
        if (k.type == profile::KeyType::Placement) {
            // A layout counts where no player has a section of its own.
            const std::string noCells = base.substr(0, base.find("[Player1]"));
            TMemIniFile ini = utf8Ini(noCells);
            ini.WriteString(sectionName, k.name, profile::kGridLayout);
            EXPECT_FALSE(read(ini) == read(utf8Ini(noCells))) << k.section << " " << k.name << " is not read";
            continue;
        }
        TMemIniFile ini = utf8Ini(base);
        // Every key gets "7", except Language keys, which get "eng". Any key that no reader looks
        // at leaves the result equal to plain, and the test fails.
        ini.WriteString(sectionName, k.name, k.type == profile::KeyType::Language ? "eng" : "7");
        EXPECT_FALSE(read(ini) == plain) << k.section << " " << k.name << " is not read";
    }
}

// Layout=Grid lays out the players the designer's way when none has a
// section of its own, and only then.
TEST(CommonProfile, GridLayoutPlacesPlayersRowByRow)
{
    const ProfileSettings s =
        readProfile(utf8Ini("[Output]\nColumns=3\nRows=2\n[Players]\nCount=5\nLayout=grid\n"));
    ASSERT_TRUE(s.gridLayout);
    ASSERT_EQ(s.players.size(), 5u);
    // With 3 columns, players 1 to 3 fill row 0 and players 4 and 5 wrap to row 1.
    const PlayerCells expected[] = {{0, 0, 0, 0, 0, 0}, {1, 0, 1, 0, 1, 0}, {2, 0, 2, 0, 2, 0},
                                    {0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 1, 1}};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(s.players[i], expected[i]) << "player " << i + 1;

    const ProfileSettings given = readProfile(
        utf8Ini("[Output]\nColumns=3\nRows=2\n[Players]\nCount=2\nLayout=Grid\n[Player2]\nLeft=2\nTop=1\n"));
    EXPECT_FALSE(given.gridLayout);
    EXPECT_EQ(given.players[1].posLeft, 2);
    EXPECT_EQ(given.players[0], PlayerCells{}) << "a player without a section stays outside the picture";
}

// [Output2] ... [Output16]: those with a URL, in number order, each with its
// own Format (the start default when it has none) and Recording.
TEST(CommonProfile, FurtherOutputsAreReadInNumberOrder)
{
    // [output2] matches regardless of case. Output4 has no URL and is dropped, and Output17 lies
    // past 16 and is ignored. Output2 has no Format and takes Format's start default; Output3 has
    // no Recording and gets "".
    const ProfileSettings s = readProfile(utf8Ini("[Output3]\nURL=srt://:9000?mode=listener\nFormat=-f mpegts\n"
                                                  "[output2]\nURL=HTTP://0.0.0.0:8091\nRecording=0\n"
                                                  "[Output4]\nFormat=-f flv\n"
                                                  "[Output17]\nURL=udp://127.0.0.1:5000\n"));
    ASSERT_EQ(s.outputs.size(), 2u);
    EXPECT_EQ(s.outputs[0], (FurtherOutput{2, "HTTP://0.0.0.0:8091", std::string(profile::key::Format.start), "0"}));
    EXPECT_EQ(s.outputs[1], (FurtherOutput{3, "srt://:9000?mode=listener", "-f mpegts", ""}));
}

} // namespace
} // namespace tv
