// The profile check: a table of broken profiles, each a good one with one
// change; every finding names the section and key, the nearest known name
// for a typing error, and only what is really wrong is an error.

#include "common/TMemIniFile.h"
#include "engine/ProfileCheck.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using tv::ProfileFinding;

// Two players side by side on a 2 x 1 wall, two sources.
const std::string kGood = "[Output]\nURL=UDP://127.0.0.1:5004?pkt_size=1316\nWidth=720\nHeight=576\nColumns=2\n"
                          "Rows=1\nBorder=2\nFormat=-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts\n"
                          "BorderColor=clWhite\n[Main]\nURL=\nWidth=2\nHeight=2\nLeft=0\nTop=0\n"
                          "[Players]\nCount=2\nChangeMode=1\nAudio=1\nChangeInterval=5\nTitleColor=clYellow\n"
                          "TitleTransparent=1\n[Sources]\nCount=2\n[Source1]\nURL=a.ts\nTitle=A\n"
                          "[Source2]\nURL=b.ts\nTitle=B\n[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                          "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=0\n[Monitor]\nAlarms=1\nListen=9108\n";

// Parses the text as a UTF-8 ini held in memory and returns the findings of checkProfile, so each
// test works on a string and needs no file on disk.
std::vector<ProfileFinding> check(const std::string& text)
{
    return tv::checkProfile(tv::TMemIniFile::FromBytes(text, tv::IniEncoding::Utf8), "");
}

// kGood with `from` replaced by `to` (the first time it occurs).
std::string changed(const std::string& from, const std::string& to)
{
    // Works on a copy: kGood itself never changes between cases.
    std::string text = kGood;
    const size_t at = text.find(from);
    // A `from` that is not in kGood is reported here under its own text, and the profile comes
    // back unchanged, so the case then fails on its own finding as well.
    EXPECT_NE(at, std::string::npos) << from;
    // Only the first occurrence is replaced; for example, changed("Columns=2", "Colums=2") yields
    // the profile with the one typo.
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// kGood without its [PlayerN] sections, laid out by Layout=Grid.
std::string grid(const std::string& count = "2")
{
    // Keeps everything before [Player1] and everything from [Monitor] on, which drops both
    // [PlayerN] sections. This works because they are the last sections before [Monitor] in kGood.
    std::string text = kGood.substr(0, kGood.find("[Player1]")) + kGood.substr(kGood.find("[Monitor]"));
    // This text occurs once in kGood, because the other Count=2 follows [Sources].
    const std::string players = "[Players]\nCount=2\n";
    // `count` lets a test ask for more players than the 2 x 1 wall has cells; grid("3") is the
    // case that expects player 3 to fall outside it.
    return text.replace(text.find(players), players.size(), "[Players]\nLayout=Grid\nCount=" + count + "\n");
}

// Renders the findings one per line, each prefixed "error: " or "warning: ". An empty string means
// no findings at all, which is what the good-profile test compares against.
std::string allText(const std::vector<ProfileFinding>& findings)
{
    std::string text;
    for (const ProfileFinding& f : findings)
        text += (f.severity == ProfileFinding::Severity::Error ? "error: " : "warning: ") + f.text + "\n";
    return text;
}

TEST(EngineProfileCheck, AGoodProfileHasNoFindings)
{
    EXPECT_EQ(allText(check(kGood)), "");
    // Colours as the web and people write them are colours too.
    EXPECT_EQ(allText(check(changed("BorderColor=clWhite", "BorderColor=#FF8000"))), "");
    EXPECT_EQ(allText(check(changed("TitleColor=clYellow", "TitleColor=red"))), "");
    // The grid layout with two players fills the 2 x 1 wall exactly.
    EXPECT_EQ(allText(check(grid())), "");
    // Further outputs with their own URL and Format.
    EXPECT_EQ(allText(check(kGood + "[Output2]\nURL=srt://:9000?mode=listener\nFormat=-c:v libx264 -f mpegts\n"
                                    "[output3]\nURL=HTTP://0.0.0.0:8091\n")),
              "");
}

// Each case starts from a good profile and makes one change. The run must then report errors and
// contain the expected text after "error: ". The text may be only the start of a message, as in
// the listen-address and unreadable-options cases, where the rest is left open.
TEST(EngineProfileCheck, EachBrokenKeyIsNamed)
{
    struct Case {
        const char* what;
        std::string profile;
        std::string finding; // the error's text, or the start of it
    };
    // The "unknown key far from any" text ends in a newline to prove that no suggestion follows
    // it. The expected -40 x 176 pixels agree with 720 / 2 - 2 * 200 and 576 / 1 - 2 * 200.
    const Case cases[] = {
        {"unknown key", changed("Columns=2", "Colums=2"), "[Output] Colums: unknown key, did you mean Columns?"},
        {"unknown section", changed("[Output]", "[Ouptut]"), "[Ouptut]: unknown section, did you mean [Output]?"},
        {"unknown key far from any", changed("Audio=1", "Loudness=1"), "[Players] Loudness: unknown key\n"},
        {"flag as a word", changed("Alarms=1", "Alarms=yes"), "[Monitor] Alarms=yes: takes 0 (off) or 1 (on)"},
        {"number with a unit", changed("Width=720", "Width=720px"),
         "[Output] Width=720px: not a number (write digits only, no unit)"},
        {"number out of range", changed("Audio=1", "Audio=3"), "[Players] Audio=3: must be 0 to 2"},
        {"language as a word", changed("Audio=1", "Audio=1\nAudioLanguage=English"),
         "[Players] AudioLanguage=English: takes a language code of three small letters (ISO 639-2), such as eng"},
        {"count below one", changed("Columns=2", "Columns=0"), "[Output] Columns=0: must be at least 1"},
        {"colour", changed("BorderColor=clWhite", "BorderColor=pink"),
         "[Output] BorderColor=pink: 'pink' is not a valid colour value"},
        {"video encoder", changed("-vcodec mpeg2video", "-vcodec mpeg9video"),
         "[Output] Format=-vcodec mpeg9video -b:v 3000k -acodec mp2 -f mpegts: no video encoder is called mpeg9video"},
        {"container", changed("-f mpegts", "-f mpegtx"),
         "[Output] Format=-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegtx: no container format is called mpegtx"},
        {"options that cannot be read", changed("-f mpegts", "-f \"mpegts"), "[Output] Format=-vcodec"},
        {"output URL without a port", changed("URL=UDP://127.0.0.1:5004?pkt_size=1316", "URL=HTTP://0.0.0.0:web"),
         "[Output] URL=HTTP://0.0.0.0:web: the built-in HTTP server needs http://HOST:PORT"},
        {"a path in the built-in server's URL",
         changed("URL=UDP://127.0.0.1:5004?pkt_size=1316", "URL=HTTP://0.0.0.0:8090/live"),
         "[Output] URL=HTTP://0.0.0.0:8090/live: the built-in HTTP server serves the stream at every path: write the "
         "URL without \"/live\""},
        {"output URL of no protocol", changed("URL=UDP://", "URL=UPD://"),
         "[Output] URL=UPD://127.0.0.1:5004?pkt_size=1316: the media libraries know no protocol for it"},
        {"no output URL", changed("URL=UDP://127.0.0.1:5004?pkt_size=1316\n", ""),
         "[Output] URL: missing, the stream has nowhere to go"},
        {"listen address", changed("Listen=9108", "Listen=localhost:99999"), "[Monitor] Listen=localhost:99999: "},
        {"cells outside the wall", changed("Right=1", "Right=2"),
         "[Player2]: columns 1 to 2 and rows 0 to 0 are not inside the wall of 2 x 1 cells"},
        {"cells the wrong way round", changed("Left=1", "Left=2"), "[Player2]: columns 2 to 1"},
        {"a player without its section", changed("Count=2\nChangeMode", "Count=3\nChangeMode"),
         "[Player3]: missing, Players Count is 3"},
        {"a picture of no pixels", changed("Border=2", "Border=200"), "Player1 is -40 x 176 pixels"},
        {"a layout of no name", changed("Audio=1", "Layout=Spiral"), "[Players] Layout=Spiral: takes Grid"},
        {"a further output's picture", kGood + "[Output2]\nURL=udp://127.0.0.1:5006\nWidth=320\n",
         "[Output2] Width: unknown key"},
        {"a further output's container", kGood + "[Output2]\nURL=udp://127.0.0.1:5006\nFormat=-f mpegtx\n",
         "[Output2] Format=-f mpegtx: no container format is called mpegtx"},
        {"a further output's protocol", kGood + "[Output2]\nURL=UPD://127.0.0.1:5006\n",
         "[Output2] URL=UPD://127.0.0.1:5006: the media libraries know no protocol for it"},
        {"more players than the grid has cells", grid("3"),
         "[Players] Layout=Grid, player 3: columns 0 to 0 and rows 1 to 1 are not inside the wall of 2 x 1 cells"},
    };
    for (const Case& c : cases) {
        // Labels every failing expectation with the case's name, since all cases run in one test.
        SCOPED_TRACE(c.what);
        const auto findings = check(c.profile);
        EXPECT_TRUE(tv::hasErrors(findings));
        // The full findings are printed on failure, so the wrong message is visible next to the
        // expected one.
        EXPECT_NE(allText(findings).find("error: " + c.finding), std::string::npos) << allText(findings);
    }
}

// These profiles are usable as written. There must be no error, yet the expected text must appear
// after "warning: ".
TEST(EngineProfileCheck, WhatMayBeMeantIsAWarning)
{
    struct Case {
        const char* what;
        std::string profile;
        std::string finding;
    };
    // Layout=grid in small letters beside [PlayerN] sections is only a warning. [Output17] is one
    // past the last output, [Output16].
    const Case cases[] = {
        {"players drawn over one another", changed("Left=1\nTop=0\nRight=1", "Left=0\nTop=0\nRight=1"),
         "[Player2]: drawn over [Player1], their cells overlap"},
        {"a section beyond its Count", kGood + "[Source3]\nURL=c.ts\n", "[Source3]: not used, Sources Count is 2"},
        {"a source without its section", changed("[Sources]\nCount=2", "[Sources]\nCount=3"),
         "[Source3]: missing, Sources Count is 3"},
        {"a further output without a URL", kGood + "[Output2]\nFormat=-f flv\n", "[Output2]: not used, it has no URL"},
        {"an output beyond the last", kGood + "[Output17]\nURL=udp://127.0.0.1:5006\n",
         "[Output17]: not used, the outputs go up to [Output16]"},
        {"a grid beside the players' own cells", changed("Audio=1", "Layout=grid"),
         "[Players] Layout=grid: not used, the profile gives [PlayerN] sections"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto findings = check(c.profile);
        // Printing the findings shows which message was wrongly raised to an error.
        EXPECT_FALSE(tv::hasErrors(findings)) << allText(findings);
        EXPECT_NE(allText(findings).find("warning: " + c.finding), std::string::npos) << allText(findings);
    }
}

TEST(EngineProfileCheck, NearestNameIgnoresCaseAndGivesUpWhenFar)
{
    const std::vector<std::string> known{"Columns", "Rows", "Border", "BorderColor"};
    // Case is ignored and one missing letter still matches Columns.
    EXPECT_EQ(tv::nearestName("colums", known), "Columns");
    // All capitals plus an extra letter still match BorderColor.
    EXPECT_EQ(tv::nearestName("BORDERCOLOUR", known), "BorderColor");
    EXPECT_EQ(tv::nearestName("Rowz", known), "Rows");
    // A name close to none of the known ones gives an empty result instead of a guess.
    EXPECT_EQ(tv::nearestName("Frobnicate", known), "");
}

} // namespace
