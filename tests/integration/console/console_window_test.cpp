// The main window driven through its real widgets, offscreen: the profile
// list and its order, a missing profile folder, the caption, the minimum
// size, the log view and level, Start, status texts from another thread (a
// long one cut short), New and Delete with their boxes (the running profile
// among them), Set as default, closing to the tray, a second copy, a stop
// signal, the cells' states from another thread, and AutoStart running a
// real profile with real Players at the first tick, watched in the preview
// and handed over by ReStart; the program refuses an unusable instance name,
// in a box as well; the monitoring endpoint's control requests in the log
// view.

#include "integration/console/ConsoleFixture.h"
#include "integration/httpserver/HttpExchange.h"

#include "common/InstanceKey.h"
#include "console/CellsPanel.h"
#include "console/PreviewWindow.h"
#include "engine/EngineBridge.h"
#include "media/LibAV.h"

#include "support/LoopbackPorts.h"
#include "support/UdpCapture.h"

#include <QCheckBox>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QScrollBar>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeView>

#include <algorithm>
#include <csignal>
#include <chrono>
#include <thread>

using namespace tv;
using namespace tv::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

using ConsoleWindow = ConsoleFixture;

namespace {

// What a run of a real profile with real Players needs and this machine
// lacks; nothing when it has it all.
std::optional<std::string> whatARealRunLacks()
{
    if (!fs::exists(kBin + "/Player"))
        return "the Player program is not built in " + kBin;
    if (!haveTool("ffmpeg"))
        return std::string("the ffmpeg command-line tool is not installed");
    return std::nullopt;
}

std::string outputUrl(const UdpCapture& output)
{
    return "udp://127.0.0.1:" + std::to_string(output.port()) + "?pkt_size=1316";
}

} // namespace

TEST_F(ConsoleWindow, ListsTheProfilesFolderAndSelectsTheDefaultIgnoringCase)
{
    for (const char* f : {"news.ini", "sport.txt", "old.ini.bak"})
        writeBytes(profiles() + f, "[Output]\n");
    ASSERT_TRUE(RegWriteString("Profile", "SPORT").ok());
    Tfmosaic& w = open();
    EXPECT_EQ(profileItems(), (QStringList{"news", "old.ini", "sport"}));
    EXPECT_EQ(w.cbProfiles->currentText(), "sport");
    EXPECT_EQ(w.bbStart->text(), "Start");
    EXPECT_TRUE(w.bbStart->isEnabled());
    EXPECT_TRUE(w.firstTime());
    EXPECT_EQ(w.windowTitle(), QString("Talmo Tilvaron Version: ") + TILVARON_VERSION + " - " +
                                   QString::fromStdString(instance));
    EXPECT_EQ(w.objectName(), QString::fromStdString("fmosaic" + instance));
    EXPECT_EQ(lockTitles, std::vector<std::string>{"Tilvaron" + instance});
    EXPECT_FALSE(fs::exists(settingsFile())) << "nothing is written at start-up";
}

TEST_F(ConsoleWindow, AMissingProfilesFolderIsShownAndNothingStartsByItself)
{
    fs::remove_all(profiles());
    ASSERT_TRUE(RegWriteString("Profile", "news").ok());
    ASSERT_TRUE(RegWriteBool("cbAutoStart", true).ok());
    // The designer New opens saves the first profile, and with it the folder.
    designer = [this](const QString& name, bool) {
        fs::create_directories(profiles());
        writeBytes(profiles() + name.toStdString() + ".ini", "[Output]\n");
        return true;
    };
    Tfmosaic& w = open();
    w.show();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_TRUE(boxes[0].text.contains(QString::fromStdString(profiles()))) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.endsWith("\nNew makes the first profile.")) << boxes[0].text.toStdString();
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("|").toStdString();

    // The steps after the listing stay undone: no default profile, AutoStart
    // unticked, the first start not armed; the stored choice is kept.
    EXPECT_EQ(w.cbProfiles->count(), 0);
    EXPECT_FALSE(w.cbAutoStart->isChecked());
    EXPECT_FALSE(dm->AutoStart);
    EXPECT_FALSE(w.firstTime());
    EXPECT_TRUE(RegReadBool("cbAutoStart", false));
    ASSERT_TRUE(pumpUntil([&] { return !w.sbCpu->text().isEmpty(); }, 10s)) << "the timer ticks";
    EXPECT_EQ(w.bbStart->text(), "Start");
    EXPECT_NE(w.sbStatus->text(), "Starting");
    EXPECT_FALSE(dm->Started);

    // The engine's status texts still reach the window.
    dm->Bridge().postStatus("77");
    EXPECT_TRUE(pumpUntil([&] { return w.sbStatus->text() == "77"; }, 10s));

    // The first profile, made with New, is listed; the log holds nothing stale.
    answers = {typed("news")};
    QTest::mouseClick(w.bbNew, Qt::LeftButton);
    EXPECT_EQ(profileItems(), QStringList{"news"});
    EXPECT_TRUE(fs::exists(profiles() + "news.ini"));
    EXPECT_TRUE(logLines().isEmpty()) << logLines().join("|").toStdString();
}

TEST_F(ConsoleWindow, TheLogViewKeepsTheNewestHundredLinesOfTheLibraries)
{
    Tfmosaic& w = open();
    // The libraries log on their own threads; the lines come through the
    // engine's bridge.
    std::thread logger([this] {
        for (int i = 0; i < 150; ++i)
            dm->Bridge().postLogLine(16, "line " + std::to_string(i));
    });
    logger.join();
    ASSERT_TRUE(pumpUntil([&] { return logLines().value(99) == "line 149"; }, 30s)) << logLines().size();
    const QStringList lines = logLines();
    EXPECT_EQ(lines.size(), 100);
    EXPECT_EQ(lines.front(), "line 50");
    // The window's own lines are added without trimming.
    w.bbStartClick();
    EXPECT_EQ(logLines().size(), 101);
}

TEST_F(ConsoleWindow, TheLogLevelIsStoredAndRestored)
{
    // A settings file of another program's keys, which stay.
    writeBytes(settingsFile(), "\xEF\xBB\xBF[Other]\nKey=1\n[Settings]\nLogLevel=5\n");
    {
        Tfmosaic& w = open();
        EXPECT_EQ(w.cbLogLevel->currentText(), "Info");
        EXPECT_EQ(av_log_get_level(), 32);
        w.cbLogLevel->setCurrentIndex(7);   // Debug
        EXPECT_EQ(av_log_get_level(), 48);
        const std::string saved = readBytes(settingsFile());
        EXPECT_EQ(saved.rfind("\xEF\xBB\xBF", 0), 0u) << "UTF-8 with its mark";
        EXPECT_NE(saved.find("LogLevel=7"), std::string::npos) << saved;
        EXPECT_NE(saved.find("[Other]"), std::string::npos) << saved;

        // A typed word is no level: nothing is logged and -1 is stored.
        w.cbLogLevel->lineEdit()->setText("loud");
        EXPECT_EQ(av_log_get_level(), -16);
        EXPECT_NE(readBytes(settingsFile()).find("LogLevel=-1"), std::string::npos);
        window.reset();
    }
    Tfmosaic& again = open();
    EXPECT_EQ(again.cbLogLevel->currentIndex(), -1);
    EXPECT_EQ(av_log_get_level(), -16);
}

TEST_F(ConsoleWindow, WithoutSettingsTheLevelIsPanic)
{
    Tfmosaic& w = open();
    EXPECT_EQ(w.cbLogLevel->currentText(), "Panic");
    EXPECT_EQ(av_log_get_level(), 0);
}

TEST_F(ConsoleWindow, StartBecomesReStartAndAFailedStartCanBeTriedAgain)
{
    // Listed as "broken"; its .ini does not exist, so it reads as an empty
    // profile, which has no players.
    writeBytes(profiles() + "broken.txt", "");
    Tfmosaic& w = open();

    // Nothing selected: "Starting", the caption changes, nothing starts.
    w.bbStart->click();
    EXPECT_EQ(w.bbStart->text(), "ReStart");
    EXPECT_EQ(w.sbStatus->text(), "Starting");
    EXPECT_TRUE(logLines().value(0).startsWith("Started at : ")) << logLines().join("|").toStdString();
    EXPECT_EQ(logLines().size(), 1);

    // A start that fails leaves the engine's reason in the log; the same
    // button tries again in this process.
    w.cbProfiles->setCurrentIndex(0);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        w.bbStart->click();
        EXPECT_FALSE(dm->Started);
        ASSERT_EQ(logLines().size(), 1 + 2 * attempt) << logLines().join("|").toStdString();
        EXPECT_TRUE(logLines()[2 * attempt - 1].startsWith("Started at : "));
        EXPECT_TRUE(logLines()[2 * attempt].contains("Players Count")) << logLines().join("|").toStdString();
    }
    EXPECT_EQ(w.bbStart->text(), "ReStart");
    EXPECT_EQ(w.bbStart->shortcut(), QKeySequence(Qt::ALT | Qt::Key_S)) << "the accelerator stays";
    EXPECT_TRUE(endCodes.empty()) << "a start that never ran leaves the console open";
}

TEST_F(ConsoleWindow, AStatusTextFromAnotherThreadReachesTheStatusBar)
{
    Tfmosaic& w = open();
    std::thread encoder([this] { dm->Bridge().postStatus("1234"); });
    encoder.join();
    EXPECT_NE(w.sbStatus->text(), "1234") << "never set on the posting thread";
    ASSERT_TRUE(pumpUntil([&] { return w.sbStatus->text() == "1234"; }, 10s));
    // The CPU figure comes with the timer.
    ASSERT_TRUE(pumpUntil([&] { return !w.sbCpu->text().isEmpty(); }, 10s));
    bool number = false;
    w.sbCpu->text().toInt(&number);
    EXPECT_TRUE(number) << w.sbCpu->text().toStdString();
}

TEST_F(ConsoleWindow, TheCellsStatesFromAnotherThreadReachTheCellsViewAndStopWithTheRun)
{
    Tfmosaic& w = open();
    CellsPanel* panel = w.findChild<CellsPanel*>();
    ASSERT_EQ(panel, w.cellsPanel);
    // Before a run: the hint, below the log view.
    EXPECT_EQ(panel->hint()->text(), CellsPanel::kHintText);
    EXPECT_FALSE(panel->hint()->isHidden());
    EXPECT_TRUE(panel->view()->isHidden());

    std::thread monitor([this] {
        CellSnapshot frozen;
        frozen.slot = 1;
        frozen.player = 1;
        frozen.state = CellState::Frozen;
        frozen.source = 5;
        frozen.title = "Sport";
        frozen.picturesPerSecond = 25;
        CellSnapshot live = frozen;
        live.slot = 0;
        live.player = 0;
        live.state = CellState::Live;
        live.title = "News";
        live.sound = true;
        live.levelLeftDbfs = -6;
        live.levelRightDbfs = -7;
        dm->Bridge().postCells({frozen, live});
    });
    monitor.join();
    QAbstractItemModel* model = panel->view()->model();
    EXPECT_EQ(model->rowCount(), 0) << "never set on the posting thread";
    ASSERT_TRUE(pumpUntil([&] { return model->rowCount() == 2; }, 10s));
    EXPECT_TRUE(panel->hint()->isHidden());
    EXPECT_FALSE(panel->view()->isHidden());
    const auto shown = [&](int row, int column) { return model->index(row, column).data().toString(); };
    EXPECT_EQ(shown(0, CellTableModel::ColumnSource), "News");
    EXPECT_EQ(shown(0, CellTableModel::ColumnState), "LIVE");
    EXPECT_EQ(shown(0, CellTableModel::ColumnPeak), "-6.0 / -7.0");
    EXPECT_EQ(shown(1, CellTableModel::ColumnSource), "Sport");
    EXPECT_EQ(shown(1, CellTableModel::ColumnState), "FROZEN");

    // The window's controls all stay, the log view above the cells.
    w.show();
    QCoreApplication::processEvents();
    for (QWidget* control : std::initializer_list<QWidget*>{w.cbProfiles, w.bbStart, w.BitBtn2, w.bbNew, w.cbLogLevel,
                                                            w.Memo1, w.sbStatus})
        EXPECT_FALSE(control->isHidden()) << control->objectName().toStdString();
    EXPECT_LT(w.Memo1->mapTo(&w, QPoint(0, 0)).y(), panel->mapTo(&w, QPoint(0, 0)).y());

    // The run ends: the rows stay, marked stopped.
    dm->Bridge().reportRunEnded(4, "Exit");
    EXPECT_EQ(shown(1, CellTableModel::ColumnState), CellTableModel::kStoppedText);
    EXPECT_EQ(shown(0, CellTableModel::ColumnPeak), "");
}

TEST_F(ConsoleWindow, NewRefusesNamesOutsideTheFolderAndOpensTheDesigner)
{
    writeBytes(profiles() + "news.ini", "");
    Tfmosaic& w = open();

    for (const QString& bad : {QString("a/b"), QString(".hidden"), QString(), QString("../up")}) {
        answers = {typed(bad)};
        boxes.clear();
        w.bbNew->click();
        ASSERT_EQ(boxes.size(), 2u) << bad.toStdString();
        EXPECT_EQ(boxes[0].kind, BoxKind::Input);
        EXPECT_EQ(boxes[0].caption, "Profile ");
        EXPECT_EQ(boxes[0].text, "Name");
        EXPECT_EQ(boxes[1].kind, BoxKind::Error) << bad.toStdString();
    }
    answers = {BoxReply{false, "cancelled"}};
    w.bbNew->click();
    EXPECT_EQ(profileItems(), QStringList{"news"});
    EXPECT_TRUE(designerCalls.empty());

    answers = {typed("Sport News")};
    w.bbNew->click();
    EXPECT_EQ(profileItems(), (QStringList{"news", "Sport News"}));
    EXPECT_EQ(w.cbProfiles->currentText(), "Sport News");
    ASSERT_EQ(designerCalls.size(), 1u);
    EXPECT_EQ(designerCalls[0], std::make_pair(QString("Sport News"), false));
    EXPECT_FALSE(fs::exists(profiles() + "Sport News.ini")) << "the designer writes the file, not New";

    // Edit opens the selected profile, saying whether it runs.
    w.cbProfiles->setCurrentIndex(0);
    w.bbEdit->click();
    ASSERT_EQ(designerCalls.size(), 2u);
    EXPECT_EQ(designerCalls.back(), std::make_pair(QString("news"), false));
}

TEST_F(ConsoleWindow, DeleteAsksAndRemovesTheFileAndTheEntry)
{
    for (const char* f : {"news.ini", "sport.ini"})
        writeBytes(profiles() + f, "[Output]\n");
    Tfmosaic& w = open();
    w.cbProfiles->setCurrentIndex(w.cbProfiles->findText("sport"));

    answers = {no()};
    w.bbDelete->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Confirm);
    EXPECT_EQ(boxes[0].text, "Are you sure?");
    EXPECT_TRUE(fs::exists(profiles() + "sport.ini"));
    EXPECT_EQ(w.cbProfiles->count(), 2);

    answers = {yes()};
    w.bbDelete->click();
    EXPECT_FALSE(fs::exists(profiles() + "sport.ini"));
    EXPECT_TRUE(fs::exists(profiles() + "news.ini"));
    EXPECT_EQ(profileItems(), QStringList{"news"});
    EXPECT_EQ(w.cbProfiles->currentIndex(), 0);

    // Nothing selected: no question, nothing deleted.
    w.cbProfiles->setCurrentIndex(-1);
    boxes.clear();
    w.bbDelete->click();
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(fs::exists(profiles() + "news.ini"));
}

TEST_F(ConsoleWindow, DefaultProfileAndAutoStartGoToTheInstanceKey)
{
    writeBytes(profiles() + "news.ini", "");
    Tfmosaic& w = open();
    w.cbProfiles->setCurrentIndex(0);
    w.BitBtn1->click();
    EXPECT_EQ(RegReadString("Profile", "?"), "news");
    w.cbProfiles->setCurrentIndex(-1);
    w.BitBtn1->click();
    EXPECT_EQ(RegReadString("Profile", "?"), "");

    w.cbAutoStart->click();
    EXPECT_TRUE(RegReadBool("cbAutoStart", false));
    EXPECT_TRUE(dm->AutoStart);
    w.cbAutoStart->click();
    EXPECT_FALSE(RegReadBool("cbAutoStart", true));
    EXPECT_FALSE(dm->AutoStart);
}

TEST_F(ConsoleWindow, ClosingHidesInTheTrayOrMinimisesWithoutOne)
{
    Tfmosaic& w = open();
    w.show();
    ASSERT_TRUE(pumpUntil([&] { return w.isVisible(); }, 10s));

    // No tray on this desktop: the window stays on the task bar, minimised.
    w.BitBtn3->click();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_FALSE(w.TrayIcon1->isVisible());
    w.showNormal();

    trayAvailable = true;
    w.close();
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(w.isMinimized());
    EXPECT_TRUE(w.TrayIcon1->isVisible());
    EXPECT_TRUE(endCodes.empty()) << "closing stops nothing";

    w.TrayIcon1DblClick();
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(w.isMinimized());
    EXPECT_FALSE(w.TrayIcon1->isVisible());

    // The tray menu's Exit ends without a question, with code 4.
    w.Exit1->trigger();
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(endCodes, std::vector<int>{4});
}

TEST_F(ConsoleWindow, ASecondCopyOfTheInstanceSaysSoAndEndsWithZero)
{
    lockFree = false;
    Tfmosaic& w = open();
    EXPECT_FALSE(w.accepted());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Error);
    EXPECT_EQ(boxes[0].text, QString::fromStdString("Tilvaron" + instance + " is running!"));
    EXPECT_EQ(endCodes, std::vector<int>{0});
    EXPECT_FALSE(w.Timer1->isActive()) << "nothing else happens in that copy";
}

TEST_F(ConsoleWindow, AutoStartRunsTheDefaultProfileAtTheFirstTickAndReStartHandsOver)
{
    if (const auto missing = whatARealRunLacks())
        GTEST_SKIP() << *missing;
    UdpCapture output;
    writeBytes(profiles() + "colours.ini", colourProfile(work.folder(), outputUrl(output)));
    ASSERT_TRUE(RegWriteString("Profile", "colours").ok());
    ASSERT_TRUE(RegWriteBool("cbAutoStart", true).ok());

    Tfmosaic& w = open();
    EXPECT_TRUE(w.cbAutoStart->isChecked());
    EXPECT_TRUE(dm->AutoStart);
    EXPECT_FALSE(dm->Started) << "nothing starts before the first tick";
    ASSERT_TRUE(pumpUntil([&] { return logLines().join("\n").contains("Output : "); }, 60s))
        << logLines().join("|").toStdString();
    EXPECT_EQ(logLines().last(), QString::fromStdString("Output : " + outputUrl(output)));
    EXPECT_TRUE(dm->Started);
    EXPECT_EQ(w.bbStart->text(), "ReStart");
    EXPECT_FALSE(w.firstTime());
    ASSERT_EQ(dm->Players.size(), 4u);
    std::vector<pid_t> players;
    for (const TPlayer& p : dm->Players)
        players.push_back(p.ProcessID);

    // The preview shows the composed picture: each cell in its colour.
    w.BitBtn4->click();
    ASSERT_NE(w.preview(), nullptr);
    EXPECT_TRUE(dm->FFEncoder.PreviewVideo);
    const auto cellsShown = [&] {
        const QImage& img = w.preview()->picture();
        if (img.isNull())
            return false;
        for (int i = 0; i < 4; ++i) {
            const QColor c = img.pixelColor(kCellCentres[i][0] * img.width() / 720, kCellCentres[i][1] * img.height() / 576);
            const auto& want = kCellColours[i].rgb;
            if (std::abs(c.red() - want[0]) > 40 || std::abs(c.green() - want[1]) > 40 || std::abs(c.blue() - want[2]) > 40)
                return false;
        }
        return true;
    };
    EXPECT_TRUE(pumpUntil(cellsShown, 60s)) << "the preview never showed the four cells";
    // Closing the preview only hides it; the switch stays on.
    w.preview()->close();
    EXPECT_FALSE(w.preview()->isVisible());
    EXPECT_TRUE(dm->FFEncoder.PreviewVideo);

    // Exit, answered No: everything keeps running.
    answers = {no()};
    w.BitBtn2->click();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure?");
    EXPECT_TRUE(endCodes.empty());
    EXPECT_TRUE(dm->Started);

    // ReStart while it runs: the placement is saved, a successor starts, the
    // players end and the process would end with 4.
    const std::string marker = work.file("successor");
    dm->RestartProgram = "/bin/sh";
    dm->RestartArguments = {"-c", "echo started > '" + marker + "'"};
    w.bbStart->click();
    EXPECT_EQ(endCodes, std::vector<int>{4});
    EXPECT_TRUE(pumpUntil([&] { return readBytes(marker) == "started\n"; }, 10s)) << "no successor";
    EXPECT_TRUE(dm->Players.empty());
    const auto gone = [&] {
        for (pid_t pid : players)
            if (::kill(pid, 0) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(pumpUntil(gone, 10s)) << "a Player is still there";
    EXPECT_NE(RegReadInteger("fmosaic" + instance + ".WindowState", -1), -1) << "the placement was saved";
}

TEST_F(ConsoleWindow, TheControlApisRequestsReachTheLogView)
{
    if (!fs::exists(kBin + "/Player"))
        GTEST_SKIP() << "the Player program is not built in " << kBin;
    if (!haveTool("ffmpeg"))
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    ::unsetenv("STATE_DIRECTORY");
    ::setenv("XDG_STATE_HOME", work.file("state").c_str(), 1);
    UdpCapture output;
    const int port = freeTcpPort();
    writeBytes(profiles() + "colours.ini",
               colourProfile(work.folder(), "udp://127.0.0.1:" + std::to_string(output.port()) + "?pkt_size=1316") +
                   "[Monitor]\nListen=127.0.0.1:" + std::to_string(port) + "\n");
    ASSERT_TRUE(RegWriteString("Profile", "colours").ok());
    ASSERT_TRUE(RegWriteBool("cbAutoStart", true).ok());
    open();
    ASSERT_TRUE(pumpUntil([&] { return logLines().join("\n").contains("Output : "); }, 60s))
        << logLines().join("|").toStdString();

    std::string token = readBytes(work.file("state") + "/tilvaron/api-token-" + instance);
    while (!token.empty() && token.back() == '\n')
        token.pop_back();
    ASSERT_FALSE(token.empty());
    const auto pump = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return pumpUntil(done, limit);
    };
    EXPECT_EQ(httpExchange(port, apiRequest("/api/release", R"({"cell":1})", "nope"), pump).status, 401);
    EXPECT_EQ(httpExchange(port, apiRequest("/api/release", R"({"cell":1})", token), pump).status, 200);
    const QString refused = "Control API, 127.0.0.1: POST /api/release refused: wrong token";
    const QString done = "Control API, 127.0.0.1: release cell 1: cell 1 rotates again";
    EXPECT_TRUE(pumpUntil([&] { return logLines().contains(refused) && logLines().contains(done); }, 10s))
        << logLines().join("|").toStdString();
}

// ... except for its exit code: a stop that was asked for is a success.
TEST_F(ConsoleWindow, AStopSignalEndsTheProgramLikeTheTraysExit)
{
    Tfmosaic& w = open();
    w.stopBySignal(SIGTERM);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(endCodes, std::vector<int>{0});
    EXPECT_EQ(logLines().last(), "Stopped by SIGTERM");
    EXPECT_NE(RegReadInteger("fmosaic" + instance + ".WindowState", -1), -1) << "the placement was saved";
}

TEST_F(ConsoleWindow, TheProgramRefusesAnUnusableInstanceNameBeforeMakingAnything)
{
    if (!fs::exists(kBin + "/Tilvaron"))
        GTEST_SKIP() << "Tilvaron is not built in " << kBin;
    const std::string config = work.file("fresh-config");
    // A desktop launcher has no terminal: the refusal comes in a box as well
    // (answered here by the script of boxes); without a display, only on
    // standard error.
    for (const bool boxAnswered : {true, false}) {
        for (const char* name : {"a-b", "two words", "../x"}) {
            SCOPED_TRACE(name);
            QProcess program;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("XDG_CONFIG_HOME", QString::fromStdString(config));
            env.insert("QT_QPA_PLATFORM", "offscreen");
            env.remove(OperatorBoxes::kAnswersVariable);
            if (boxAnswered)
                env.insert(OperatorBoxes::kAnswersVariable, "ok");
            program.setProcessEnvironment(env);
            program.start(QString::fromStdString(kBin + "/Tilvaron"), {name});
            ASSERT_TRUE(program.waitForFinished(30000));
            EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(program.exitCode(), 2);
            const QByteArray err = program.readAllStandardError();
            EXPECT_TRUE(err.startsWith(QByteArray("Tilvaron: the instance name \"") + name)) << err.toStdString();
            EXPECT_EQ(err.contains("box error: Tilvaron: the instance name \"" + QByteArray(name) +
                                   "\" may hold only letters, digits and underscores"),
                      boxAnswered)
                << err.toStdString();
        }
    }
    EXPECT_FALSE(fs::exists(config)) << "no instance key was made";
}

TEST_F(ConsoleWindow, TheCaptionNamesTheInstanceWhereOneIsGiven)
{
    const QString version = QString("Talmo Tilvaron Version: ") + TILVARON_VERSION;
    const struct {
        std::string instance;
        QString caption;
    } cases[] = {{"", version}, {"Studio_2", version + " - Studio_2"}};
    for (const auto& c : cases) {
        instance = c.instance;
        window.reset();
        EXPECT_EQ(open().windowTitle(), c.caption) << c.instance;
    }
}

TEST_F(ConsoleWindow, TheListIsSortedByNameAndNewRefusesANameThatExists)
{
    for (const char* f : {"news10.ini", "Zulu.ini", "news2.ini", "News1.ini", "alpha.ini"})
        writeBytes(profiles() + f, "[Output]\n");
    Tfmosaic& w = open();
    w.show();
    EXPECT_EQ(profileItems(), (QStringList{"alpha", "News1", "news2", "news10", "Zulu"}));

    // A new name takes its place in the order.
    answers = {typed("news3")};
    QTest::mouseClick(w.bbNew, Qt::LeftButton);
    EXPECT_EQ(profileItems(), (QStringList{"alpha", "News1", "news2", "news3", "news10", "Zulu"}));
    EXPECT_EQ(w.cbProfiles->currentText(), "news3");

    // A name that is listed, in any letter case, is refused; nothing changes.
    for (const char* taken : {"news10", "NEWS10", "zulu"}) {
        boxes.clear();
        designerCalls.clear();
        answers = {typed(taken)};
        QTest::mouseClick(w.bbNew, Qt::LeftButton);
        ASSERT_EQ(boxes.size(), 2u) << taken;
        EXPECT_EQ(boxes[1].kind, BoxKind::Error);
        EXPECT_TRUE(boxes[1].text.contains(taken)) << boxes[1].text.toStdString();
        EXPECT_TRUE(designerCalls.empty()) << taken;
        EXPECT_EQ(w.cbProfiles->count(), 6) << taken;
        EXPECT_EQ(w.cbProfiles->currentText(), "news3") << taken;
    }
}

TEST_F(ConsoleWindow, TheMinimumSizeIsTheDescribedOneWhereTheFontAllows)
{
    const QFont appFont = QApplication::font();
    // DejaVu Sans is the desktop's usual font here and always installed
    // (the title fonts come from the same package).
    struct Case {
        int pointSize;
        bool described;     // 480 x 200 expected
    };
    const Case cases[] = {{9, true}, {8, true}, {16, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pointSize);
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSize(c.pointSize);
        QApplication::setFont(f);
        window.reset();
        Tfmosaic& w = open();
        w.show();
        w.resize(1, 1);   // as small as the window lets itself be made
        QApplication::processEvents();
        if (c.described)
            EXPECT_EQ(w.minimumSize(), QSize(480, 200));
        EXPECT_GE(w.minimumWidth(), 480);
        EXPECT_GE(w.minimumHeight(), 200);
        EXPECT_EQ(w.size(), w.minimumSize());

        // At that size every control of the two bars is whole and apart
        // from the others, each button wide enough for its text.
        const QRect inside = w.centralWidget()->rect();
        QList<QWidget*> controls;
        for (QWidget* c2 : w.centralWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (c2->isVisible() && c2->objectName() != "spLogCells")
                controls.push_back(c2);
        ASSERT_GE(controls.size(), 14);
        for (QWidget* a : controls) {
            EXPECT_TRUE(inside.contains(a->geometry())) << a->objectName().toStdString();
            if (auto* b = qobject_cast<QPushButton*>(a))
                EXPECT_GT(b->width(), b->fontMetrics().horizontalAdvance(b->text())) << b->text().toStdString();
            for (QWidget* other : controls)
                if (other != a)
                    EXPECT_FALSE(a->geometry().intersects(other->geometry()))
                        << a->objectName().toStdString() << " over " << other->objectName().toStdString();
        }
    }
    window.reset();
    QApplication::setFont(appFont);
}

TEST_F(ConsoleWindow, ALongStatusIsCutShortWithTheWholeTextInItsTipAndLongLogLinesWrap)
{
    Tfmosaic& w = open();
    w.show();
    w.resize(w.minimumSize());
    QApplication::processEvents();
    const QSize before = w.size();
    const QSize minimum = w.minimumSize();

    const QString status = "Cannot open udp://239.255.10.20:5000?pkt_size=1316&fifo_size=1000000 for source 7 "
                           "(News 24, Studio B): Connection timed out after 3 attempts; retrying in 10 seconds";
    dm->Bridge().postStatus(status.toStdString());
    ASSERT_TRUE(pumpUntil([&] { return w.sbStatus->text() == status; }, 10s));
    QApplication::processEvents();
    EXPECT_EQ(w.size(), before) << "the window keeps its size";
    EXPECT_EQ(w.minimumSize(), minimum);
    const QString shown = w.sbStatus->shownText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(w.sbStatus->fontMetrics().horizontalAdvance(shown), w.sbStatus->contentsRect().width());
    // The mouse resting on it shows the whole text.
    const QPoint at = w.sbStatus->rect().center();
    QHelpEvent tip(QEvent::ToolTip, at, w.sbStatus->mapToGlobal(at));
    QApplication::sendEvent(w.sbStatus, &tip);
    EXPECT_EQ(QToolTip::text(), status);
    QToolTip::hideText();

    // A short status is drawn whole.
    dm->Bridge().postStatus("1234");
    ASSERT_TRUE(pumpUntil([&] { return w.sbStatus->text() == "1234"; }, 10s));
    EXPECT_EQ(w.sbStatus->shownText(), "1234");

    // A library's long line wraps in the log view: no sideways scrolling.
    const std::string line = "[udp @ 0x55d0c0a8] " + std::string(60, 'x') + " " + std::string(200, 'y');
    dm->Bridge().postLogLine(16, line);
    ASSERT_TRUE(pumpUntil([&] { return logLines().contains(QString::fromStdString(line)); }, 10s));
    QApplication::processEvents();
    EXPECT_EQ(w.Memo1->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(w.Memo1->document()->lastBlock().layout()->lineCount(), 2);
    EXPECT_EQ(logLines().size(), 1) << "one line of the log, however it is drawn";
}

TEST_F(ConsoleWindow, DeletingTheRunningProfileSaysSoAndKeepsItListedUntilTheRunEnds)
{
    if (const auto missing = whatARealRunLacks())
        GTEST_SKIP() << *missing;
    UdpCapture output;
    writeBytes(profiles() + "colours.ini", colourProfile(work.folder(), outputUrl(output)));
    for (const char* f : {"news.ini", "spare.ini"})
        writeBytes(profiles() + f, "[Output]\n");
    Tfmosaic& w = open();
    w.show();
    w.cbProfiles->setCurrentIndex(w.cbProfiles->findText("colours"));
    QTest::mouseClick(w.bbStart, Qt::LeftButton);
    ASSERT_TRUE(dm->Started) << logLines().join("|").toStdString();

    // A profile that does not run: the plain question, and it goes.
    w.cbProfiles->setCurrentIndex(w.cbProfiles->findText("spare"));
    answers = {yes()};
    QTest::mouseClick(w.bbDelete, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure?");
    EXPECT_EQ(profileItems(), (QStringList{"colours", "news"}));

    // The running one: the question says that it runs.
    w.cbProfiles->setCurrentIndex(w.cbProfiles->findText("colours"));
    boxes.clear();
    answers = {no()};
    QTest::mouseClick(w.bbDelete, Qt::LeftButton);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].kind, BoxKind::Confirm);
    EXPECT_TRUE(boxes[0].text.startsWith("Are you sure?\n")) << boxes[0].text.toStdString();
    EXPECT_TRUE(boxes[0].text.contains("colours is running")) << boxes[0].text.toStdString();
    EXPECT_TRUE(fs::exists(profiles() + "colours.ini"));

    // Yes: the file goes, the wall and its entry stay while it runs.
    answers = {yes()};
    QTest::mouseClick(w.bbDelete, Qt::LeftButton);
    EXPECT_FALSE(fs::exists(profiles() + "colours.ini"));
    EXPECT_TRUE(dm->Started);
    EXPECT_EQ(profileItems(), (QStringList{"colours", "news"}));
    EXPECT_EQ(w.cbProfiles->currentText(), "colours");

    // The run ends: the entry goes with it.
    dm->EndRun(kExitStopped, "Stopped for the test");
    EXPECT_TRUE(pumpUntil([&] { return profileItems() == QStringList{"news"}; }, 10s))
        << profileItems().join("|").toStdString();
    EXPECT_EQ(w.cbProfiles->currentText(), "news");
}
