// What the Monitor section changes and what it must not: the encoder's
// graph and options are those of the same profile without it, and the
// headless runner's --monitor option.

#include "common/Colors.h"
#include "common/ProfileSettings.h"
#include "runner/HeadlessRunner.h"
#include "engine/MosaicPlan.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

// Reads the INI text as a UTF-8 profile. Builds the plan with the profile's border colour turned
// to hex.
MosaicPlan planOf(const std::string& text)
{
    const ProfileSettings s = readProfile(TMemIniFile::FromBytes(text, IniEncoding::Utf8));
    return MosaicPlan::build(s, colorTextToHex(s.borderColor, true).value());
}

// The same two-player profile is built with and without a Monitor section. The graph, the output
// and main input options, each player's input options and the sound inputs must all match exactly.
TEST(EngineMonitorProfile, TheMonitorSectionLeavesTheEncodersOptionsAlone)
{
    const std::string base = "[Output]\nWidth=720\nHeight=576\nColumns=2\nRows=2\nBorder=2\n"
                             "Format=-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts\n"
                             "[Players]\nCount=2\nAudio=1\n[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                             "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=1\n";
    const MosaicPlan without = planOf(base);
    const MosaicPlan with = planOf(base + "[Monitor]\nAlarms=1\nMeters=1\nFreezeSeconds=3\nListen=9108\n");
    EXPECT_EQ(with.graphText, without.graphText);
    EXPECT_EQ(with.outputOptions, without.outputOptions);
    EXPECT_EQ(with.mainInputOptions, without.mainInputOptions);
    ASSERT_EQ(with.players.size(), without.players.size());
    for (std::size_t i = 0; i < with.players.size(); ++i)
        EXPECT_EQ(with.players[i].inputOptions, without.players[i].inputOptions);
    EXPECT_EQ(with.soundInputs, without.soundInputs);
}

// --monitor takes a host:port before the positional profile and instance. Without it the monitor
// stays empty. A missing value or a port that is not a number fails with an error naming
// --monitor.
TEST(EngineMonitorProfile, HeadlessMonitorOption)
{
    HeadlessOptions o;
    std::string error;
    ASSERT_TRUE(parseHeadlessArguments({"--monitor", "127.0.0.1:9108", "news.ini", "b"}, o, error)) << error;
    EXPECT_EQ(o.monitor, "127.0.0.1:9108");
    EXPECT_EQ(o.profile, "news.ini");
    EXPECT_EQ(o.instance, "b");

    HeadlessOptions none;
    ASSERT_TRUE(parseHeadlessArguments({"news.ini"}, none, error));
    EXPECT_EQ(none.monitor, "");

    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"news.ini", "--monitor"}, {"--monitor", "nowhere:port", "news.ini"}}) {
        HeadlessOptions b;
        error.clear();
        EXPECT_FALSE(parseHeadlessArguments(bad, b, error));
        EXPECT_NE(error.find("--monitor"), std::string::npos) << error;
    }
}

} // namespace
} // namespace tv
