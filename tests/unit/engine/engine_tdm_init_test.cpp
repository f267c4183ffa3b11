// What Init refuses before it starts anything, the main picture's size left
// to the composition graph, and a second Init after a failed one.

#include "engine/RunControl.h"
#include "engine/TDM.h"
#include "platform/DatagramMailbox.h"

#include "support/QtEventPump.h"
#include "support/TempFolder.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

using namespace tv;
using tv::test::app;
namespace fs = std::filesystem;

namespace {

// Builds a profile INI whose [Output] always has the same UDP URL and a 720 x 576 picture. The
// output keys go in just before Format, so output must end with a newline, and so must players.
// The main size text "\nWidth=8\nHeight=8\n" occurs only in [Main], so replaced() can change the
// main size without touching the output size.
std::string profile(const std::string& output, const std::string& players, const std::string& sources,
                    const std::string& main = "")
{
    return "[Output]\nURL=udp://127.0.0.1:9\nWidth=720\nHeight=576\n" + output +
           "Format=-vcodec mpeg2video -f mpegts\n[Main]\nURL=" + main +
           "\nWidth=8\nHeight=8\n[Players]\n" + players + "[Sources]\n" + sources;
}

// Replaces the first occurrence only. what must be present: otherwise find() returns npos and
// std::string::replace throws std::out_of_range.
std::string replaced(std::string text, const std::string& what, const std::string& with)
{
    text.replace(text.find(what), what.size(), with);
    return text;
}

class EngineTdmInit : public ::testing::Test {
protected:
    void SetUp() override { app(); }

    // Writes text to <name>.ini in the test's folder and returns the path. The temporary stream
    // closes at the end of the statement, so the file is complete before Init reads it. Writing
    // the same name again overwrites the file.
    std::string write(const std::string& name, const std::string& text)
    {
        const fs::path p = dir / (name + ".ini");
        std::ofstream(p) << text;
        return p.string();
    }

    // Declared before dir, so it is built first and dir can be taken from it.
    test::TempFolder folder{"tv_tdm_init"};
    const fs::path dir = folder.path();
};

} // namespace

TEST_F(EngineTdmInit, RefusesProfilesItCannotRunNamingTheKey)
{
    struct Case {
        const char* what;
        std::string text;
        std::string instance;
        const char* named;
    };
    const std::string grid = "Columns=2\nRows=2\n";
    // Each case changes one thing in a 2 x 2 profile, and named is a text that LastError must
    // contain. The two "8 characters" cases show that the limit depends on the instance name
    // together with the player count: "abc" with two players and "ab" with eleven are both
    // refused. Border=200 does not fit a 360 x 288 cell, and that refusal names the first player.
    const Case cases[] = {
        {"no players", profile(grid, "Count=0\n", "Count=1\n"), "", "Players Count"},
        {"negative players", profile(grid, "Count=-3\n", "Count=1\n"), "", "Players Count"},
        {"no columns", profile("Columns=0\nRows=2\n", "Count=1\n", "Count=1\n"), "", "Columns"},
        {"no rows", profile("Columns=2\nRows=0\n", "Count=1\n", "Count=1\n"), "", "Rows"},
        {"no sources", profile(grid, "Count=1\n", "Count=0\n"), "", "Sources Count"},
        {"bad colour", profile(grid + "BorderColor=clNoSuchColour\n", "Count=1\n", "Count=1\n"), "", "BorderColor"},
        {"channel name too long", profile(grid, "Count=2\n", "Count=1\n"), "abc", "8 characters"},
        {"ten players and a two-letter instance", profile(grid, "Count=11\n", "Count=1\n"), "ab", "8 characters"},
        {"border larger than a cell", profile("Columns=2\nRows=2\nBorder=200\n", "Count=1\n", "Count=1\n"), "",
         "Player1"},
        {"a main picture the scaler refuses",
         replaced(profile(grid, "Count=1\n", "Count=1\n"), "\nWidth=8\nHeight=8\n", "\nWidth=40000\nHeight=40000\n"),
         "", "Main Width"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh engine, so nothing a refused Init set carries into the next case.
        TDM dm;
        dm.InstanceName = c.instance;
        std::vector<std::string> texts;
        dm.OnStatus = [&](TDM*, const std::string& t) { texts.push_back(t); };
        EXPECT_FALSE(dm.Init(write("refused", c.text), "Tilvaron")) << c.what;
        // The checks on texts come after the flush, so they see what Init passed through the
        // bridge.
        dm.Bridge().flush();
        EXPECT_NE(dm.LastError().find(c.named), std::string::npos) << c.what << ": " << dm.LastError();
        ASSERT_FALSE(texts.empty()) << c.what;
        // The refusal is also the last status text, word for word.
        EXPECT_EQ(texts.back(), dm.LastError()) << c.what;
        // Refused before any Player started.
        EXPECT_TRUE(dm.Players.empty()) << c.what;
        EXPECT_TRUE(dm.Control()->supervisor() == nullptr) << c.what;
        EXPECT_FALSE(dm.Started) << c.what;
        // Profile is the file name without its folder and .ini, and it is set even though Init
        // refused.
        EXPECT_EQ(dm.Profile, "refused");
    }
}

TEST_F(EngineTdmInit, UnopenableMainSourceStartsTheWallWithoutIt)
{
    TDM dm;
    std::vector<std::string> texts;
    dm.OnStatus = [&](TDM*, const std::string& t) { texts.push_back(t); };
    dm.OnRunEnded = [](const RunEnd&) {};
    // The main URL names a file that is never created in the temporary folder, so it cannot open.
    const std::string path =
        write("mainmissing", profile("Columns=1\nRows=1\n", "Count=1\n", "Count=1\n", (dir / "missing.ts").string()));
    EXPECT_TRUE(dm.Init(path, "Tilvaron")) << dm.LastError();
    dm.Bridge().flush();
    ASSERT_GE(texts.size(), 2u);
    // This is the engine's own status text, spelling included, and it must match exactly.
    EXPECT_EQ(texts[0], "Openning MainTV ...");
    EXPECT_NE(texts[1].find("missing.ts did not open"), std::string::npos) << texts[1];
    EXPECT_NE(texts[1].find("the wall goes on and opens it again"), std::string::npos) << texts[1];
    EXPECT_TRUE(dm.Started);
    EXPECT_EQ(dm.Players.size(), 1u);
    dm.EndRun(0, "test over");
}

TEST_F(EngineTdmInit, AFailedStartIsReleasedAndASecondInitTriesAgain)
{
    TDM dm;
    // Any call fails the test: neither the failed Init nor the retry may end the run.
    dm.OnRunEnded = [](const RunEnd&) { FAIL() << "a failed start does not end the run by itself"; };
    std::vector<std::string> texts;
    dm.OnStatus = [&](TDM*, const std::string& t) { texts.push_back(t); };
    // The main picture is refused once the main input is declared.
    const std::string path = write(
        "mainrefused", replaced(profile("Columns=1\nRows=1\n", "Count=1\n", "Count=1\n"), "\nWidth=8\nHeight=8\n",
                                "\nWidth=40000\nHeight=40000\n"));
    EXPECT_FALSE(dm.Init(path, "Tilvaron"));
    dm.Bridge().flush();
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Openning MainTV ...");
    EXPECT_NE(dm.LastError().find("Main Width"), std::string::npos) << dm.LastError();
    EXPECT_TRUE(dm.Players.empty());
    // The run stays in place after the failure, although no player started. The next Init releases
    // it before it tries again.
    EXPECT_TRUE(dm.RunExists());
    // The watchdog was armed by the attempt: full count, one tick taken.
    EXPECT_EQ(dm.HeartBit(), 9);

    // The operator tries again in the same process: the failed attempt is
    // released first, and the same reason comes back.
    texts.clear();
    EXPECT_FALSE(dm.Init(path, "Tilvaron"));
    dm.Bridge().flush();
    EXPECT_NE(dm.LastError().find("Main Width"), std::string::npos) << dm.LastError();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "Openning MainTV ...");
    // The count is still 9 rather than 8: the retry rearms the watchdog to its full count instead
    // of going on from the first attempt.
    EXPECT_EQ(dm.HeartBit(), 9);
}

TEST_F(EngineTdmInit, EveryNamedInstanceHasAnEngineMailboxOfItsOwn)
{
    EXPECT_EQ(TDM::engineMailBox(""), "Tilvaron") << "the unnamed instance keeps the described name";
    // Two walls of one user side by side: each binds its own mailbox.
    const std::string tag = std::to_string(::getpid() % 1000);
    const std::string names[] = {"a" + tag, "b" + tag};
    const std::string path =
        write("twowalls", profile("Columns=1\nRows=1\n", "Count=1\n", "Count=1\n", (dir / "missing.ts").string()));
    TDM first, second;
    first.InstanceName = names[0];
    second.InstanceName = names[1];
    // Both Init calls fail, yet the checks below expect each mailbox to stay bound while first and
    // second are alive.
    EXPECT_FALSE(first.Init(path, "Tilvaron"));
    EXPECT_FALSE(second.Init(path, "Tilvaron"));
    for (const std::string& name : names) {
        // A fresh mailbox that binds an engine's name must get InUse. Any other result means the
        // engine did not hold that name.
        platform::DatagramMailbox probe;
        EXPECT_EQ(probe.bind(TDM::engineMailBox(name)), platform::DatagramMailbox::BindResult::InUse)
            << TDM::engineMailBox(name) << " is not the engine's";
    }
}
