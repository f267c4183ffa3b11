// The operator's window over a fake engine: every command the window gives
// reaches the engine through ConsoleEngine, and the end of a run ends the
// process through the program's function only.

#include "console/Tfmosaic.h"
#include "common/InstanceKey.h"
#include "unit/console/FakeConsoleEngine.h"
#include "widgets/OperatorBoxes.h"

#include "support/TempFolder.h"
#include "support/WidgetApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

using namespace tv;

namespace {

class ConsoleWindowEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::widgetApp();
        ::setenv("XDG_CONFIG_HOME", work.file("config").c_str(), 1);
        OpenInstanceKey("W");
        std::filesystem::create_directories(work.folder() + "Profiles");
        OperatorBoxes::setResponder([](const BoxRequest&) { return BoxReply{true, {}}; });
        ConsoleOptions o;
        o.instanceName = "W";
        o.programTitle = "Tilvaron";
        o.workFolder = work.folder();
        o.settingsFile = work.file("TConfig.ini");
        o.acquireInstance = [](const std::string&) { return true; };
        o.endProcess = [this](int code) { endCodes.push_back(code); };
        o.trayAvailable = [] { return false; };
        o.raisePriority = false;
        window = std::make_unique<Tfmosaic>(engine, std::move(o));
    }

    void TearDown() override
    {
        window.reset();
        OperatorBoxes::setResponder({});
    }

    test::TempFolder work{"console-engine"};
    test::FakeConsoleEngine engine;
    std::vector<int> endCodes;
    std::unique_ptr<Tfmosaic> window;
};

} // namespace

TEST_F(ConsoleWindowEngine, TheWindowsCommandsReachTheEngine)
{
    ASSERT_TRUE(window->accepted());
    // Start-up hands the stored AutoStart (off) to the engine and listens
    // for the run's end.
    ASSERT_FALSE(engine.autoStart.empty());
    EXPECT_FALSE(engine.autoStart.back());
    EXPECT_TRUE(engine.runEnded);

    window->cbAutoStart->click();
    EXPECT_TRUE(engine.autoStart.back());
    window->BitBtn5->click();
    EXPECT_EQ(engine.changes, 1);
    window->BitBtn4->click();
    EXPECT_TRUE(engine.previewOn);
    EXPECT_TRUE(endCodes.empty());
}

TEST_F(ConsoleWindowEngine, StartThenStartAgainRestartsThroughTheEngine)
{
    std::FILE* f = std::fopen((work.folder() + "Profiles/news.ini").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    window.reset();
    SetUp();
    window->cbProfiles->setCurrentIndex(window->cbProfiles->findText("news"));
    window->bbStart->click();
    ASSERT_EQ(engine.inits.size(), 1u);
    EXPECT_EQ(engine.inits[0], work.folder() + "Profiles/news.ini");
    window->bbStart->click();
    EXPECT_EQ(engine.restarts, 1);
}

TEST_F(ConsoleWindowEngine, ExitEndsTheRunThenTheProgramEndsTheProcess)
{
    // Confirmed Exit: the run ends with code 4, and the process ends once,
    // through the program's function (whether the run reported its end or
    // had none).
    engine.started_ = true;
    window->BitBtn2->click();
    ASSERT_EQ(engine.ends.size(), 1u);
    EXPECT_EQ(engine.ends[0], std::make_pair(int(kExitStopped), std::string("Exit")));
    EXPECT_EQ(endCodes, std::vector<int>{kExitStopped});
}

TEST_F(ConsoleWindowEngine, ASecondCopyEndsThroughTheProgramWithCodeZero)
{
    window.reset();
    ConsoleOptions o;
    o.instanceName = "W";
    o.workFolder = work.folder();
    o.settingsFile = work.file("TConfig.ini");
    o.acquireInstance = [](const std::string&) { return false; };
    o.endProcess = [this](int code) { endCodes.push_back(code); };
    o.raisePriority = false;
    window = std::make_unique<Tfmosaic>(engine, std::move(o));
    EXPECT_FALSE(window->accepted());
    EXPECT_EQ(endCodes, std::vector<int>{0});
}
