// What Start, the timer and Edit do given the engine's state, over a fake
// engine: the caption, the automatic first start and its flag, the restart
// choice, and what a start leaves in the log.

#include "console/ConsoleEngine.h"
#include "console/MosaicConsole.h"
#include "unit/console/FakeConsoleEngine.h"

#include <gtest/gtest.h>

using namespace tv;

using FakeEngine = test::FakeConsoleEngine;

TEST(MosaicConsole, StartOpensTheProfileFileAndReportsTheOutputOrTheError)
{
    FakeEngine engine;
    MosaicConsole console(engine, "/work/");
    EXPECT_EQ(console.startCaption(), "Start");
    EXPECT_EQ(console.startAction(), MosaicConsole::StartAction::StartHere);

    // No selection: nothing starts, but the caption changes.
    EXPECT_EQ(console.StartProfile(std::nullopt), std::nullopt);
    EXPECT_TRUE(engine.inits.empty());
    EXPECT_EQ(console.startCaption(), "ReStart");

    engine.succeed = false;
    EXPECT_EQ(console.StartProfile(QString("old.ini")), "The profile cannot be read");
    EXPECT_EQ(engine.inits.back(), "/work/Profiles/old.ini.ini");
    // A failed start leaves the engine idle: the next click starts again here.
    EXPECT_EQ(console.startAction(), MosaicConsole::StartAction::StartHere);

    engine.succeed = true;
    EXPECT_EQ(console.StartProfile(QString("sport")), "Output : udp://127.0.0.1:1234");
    EXPECT_EQ(engine.inits.back(), "/work/Profiles/sport.ini");
    EXPECT_EQ(console.startAction(), MosaicConsole::StartAction::Restart);
    EXPECT_TRUE(console.isRunning("sport"));
    EXPECT_FALSE(console.isRunning("Sport"));
}

TEST(MosaicConsole, TheAutomaticStartComesOnceAndNotOverARunningProfile)
{
    // startEnabled, autoStart, engine running, armed -> due
    const struct {
        bool enabled, autoStart, running, armed, due;
    } cases[] = {{true, true, false, true, true},   {false, true, false, true, false},
                 {true, false, false, true, false}, {true, true, true, true, false},
                 {true, true, false, false, false}};
    for (const auto& c : cases) {
        FakeEngine engine;
        engine.started_ = c.running;
        MosaicConsole console(engine, "");
        if (c.armed)
            console.armFirstStart();
        EXPECT_EQ(console.takeAutoStart(c.enabled, c.autoStart), c.due);
        // Once taken, the flag is down; otherwise it stays as it was.
        EXPECT_EQ(console.FirstTime, c.armed && !c.due);
        if (c.due) {
            EXPECT_FALSE(console.takeAutoStart(c.enabled, c.autoStart));
        }
    }
    // AutoStart checked later: the next tick starts, once.
    FakeEngine engine;
    MosaicConsole console(engine, "");
    console.armFirstStart();
    EXPECT_FALSE(console.takeAutoStart(true, false));
    EXPECT_FALSE(console.takeAutoStart(true, false));
    EXPECT_TRUE(console.takeAutoStart(true, true));
    EXPECT_FALSE(console.takeAutoStart(true, true));
}
