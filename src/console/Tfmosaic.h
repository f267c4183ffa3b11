#pragma once
// Tfmosaic: the operator's main window. From it the operator lists, creates,
// edits and deletes profiles, marks the default one, starts a profile and
// restarts the program, forces a source change, opens the encoder's preview,
// chooses AutoStart and the media libraries' log level, reads the log and
// follows each cell's state; the status bar shows the engine's status and the machine's CPU figure.
// Closing the window hides it in the tray (minimises it when the desktop has
// no tray); the program ends through Exit, the tray's Exit, a restart or a
// stop signal, always by ending the process.
//
// The handlers keep the names of their controls and events (bbStartClick,
// Timer1Timer, ...). What a command does given the engine's state is
// MosaicConsole's; the log view's trimming is LogViewTrim's; the cells'
// monitoring state below the log view is CellsPanel's. Engine state arrives
// only through the engine's bridge, queued on the GUI thread; every command
// goes through ConsoleEngine, so a test gives the window an engine of its own.
// GUI thread only.

#include "console/LogViewTrim.h"
#include "console/MosaicConsole.h"
#include "console/ConsoleEngine.h"
#include "console/TDMConsoleEngine.h"
#include "engine/RunEnd.h"

#include <QMainWindow>
#include <QString>
#include <QVector>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSystemTrayIcon;
class QTimer;
class QAction;

namespace tv {

class CellsPanel;
class ElidedLabel;
class PreviewWindow;
class TMemIniFile;
struct MediaLogLine;
struct RunEnd;

// What the window needs from the program around it.
struct ConsoleOptions {
    std::string instanceName;
    // The program file's base name; with the instance name it makes the
    // program title (the single-instance lock's name).
    std::string programTitle;
    // Where "Profiles/" is ("": the current directory).
    std::string workFolder;
    // The settings file ("": the install layout's, TConfig.ini in the program
    // folder or, installed, the user's; common/SettingsFile.h).
    std::string settingsFile;
    // Takes the single-instance lock of a title: true when this process now
    // holds it.
    std::function<bool(const std::string& title)> acquireInstance;
    // Ends the process with the exit code (does not return in the program);
    // the window never ends the process itself.
    std::function<void(int code)> endProcess;
    // Opens the designer on a profile (name, whether it runs); none while
    // the program has no designer.
    std::function<bool(const QString& profile, bool isRunning)> openDesigner;
    // Whether the desktop shows tray icons (default: asks Qt).
    std::function<bool()> trayAvailable;
    // Raise the main thread's priority at start-up.
    bool raisePriority = true;
};

class Tfmosaic : public QMainWindow {
    Q_OBJECT

public:
    static constexpr const char* kDesignName = "fmosaic";
    static constexpr const char* kDesignCaption = "Talmo Tilvaron";
    static constexpr const char* kVersionPrefix = " Version: ";
    // Between the version and the instance name that ends the caption.
    static constexpr const char* kInstanceSeparator = " - ";
    // The second line of the box for a missing profile folder.
    static constexpr const char* kFirstProfileHint = "New makes the first profile.";
    static constexpr const char* kRunningSuffix = " is running!";
    static constexpr const char* kBalloonTitle = "Tilvaron";
    static constexpr const char* kSureText = "Are you sure?";
    static constexpr int kTag = 15;
    static constexpr int kTimerMs = 1000;
    static constexpr int kMinWidth = 480;
    static constexpr int kMinHeight = 200;
    static constexpr int kDesignClientWidth = 492;
    static constexpr int kDesignClientHeight = 283;

    // Builds the window and runs its start-up (FormCreate). A second copy of
    // the same instance shows its box and ends the process (code 0) here.
    // The engine outlives the window.
    Tfmosaic(ConsoleEngine& engine, ConsoleOptions options, QWidget* parent = nullptr);
    ~Tfmosaic() override;

    // False when start-up stopped at the single-instance check.
    bool accepted() const { return accepted_; }
    const QString& programTitle() const { return programTitle_; }
    bool firstTime() const { return console_.FirstTime; }

    // The stop signals end the program the way the tray's Exit does.
    void stopBySignal(int sig);

    // Handlers, named after their controls and events.
    void bbNewClick();
    void bbEditClick();
    void bbDeleteClick();
    void BitBtn1Click();
    void BitBtn5Click();
    void bbStartClick();
    void BitBtn4Click();
    void BitBtn3Click();
    void BitBtn2Click();
    void cbAutoStartClick();
    void cbLogLevelChange();
    void Timer1Timer();
    void TrayIcon1DblClick();
    void Exit1Click();
    void FFLogger1Log(const QVector<MediaLogLine>& lines);
    void DMStatus(const QString& text);

    // The controls, for the program's tests and screenshots.
    QComboBox* cbProfiles = nullptr;
    QCheckBox* cbAutoStart = nullptr;
    QPushButton* bbStart = nullptr;
    QPushButton* BitBtn2 = nullptr;   // Exit
    QPushButton* BitBtn3 = nullptr;   // _
    QPushButton* BitBtn4 = nullptr;   // PVW
    QPushButton* bbNew = nullptr;
    QPushButton* bbEdit = nullptr;
    QPushButton* bbDelete = nullptr;
    QPushButton* BitBtn1 = nullptr;   // Set as default
    QPushButton* BitBtn5 = nullptr;   // Change Now
    QComboBox* cbLogLevel = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    CellsPanel* cellsPanel = nullptr; // the cells' states, below the log view
    ElidedLabel* sbStatus = nullptr;  // status bar panel 0
    QLabel* sbCpuLabel = nullptr;     // panel 1
    QLabel* sbCpu = nullptr;          // panel 2
    QTimer* Timer1 = nullptr;
    QSystemTrayIcon* TrayIcon1 = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QAction* Exit1 = nullptr;
    PreviewWindow* preview() const { return preview_; }

protected:
    void closeEvent(QCloseEvent* event) override;   // FormClose
    void showEvent(QShowEvent* event) override;     // FormShow

private:
    void buildControls();
    void FormCreate();
    void StartProfile();
    void applyLogLevel(int position);
    int logLevelPosition() const;
    // Fills the profile list, sorted; false (after an error box) when the
    // profile folder cannot be listed.
    bool listProfiles();
    int profileIndexIgnoringCase(const QString& name) const;
    // The run has ended: a profile deleted while it ran leaves the list.
    void dropDeletedProfile();
    std::optional<QString> selectedProfile() const;
    void appendLine(const QString& line);
    void applyLogChange(const LogViewTrim::Change& change);
    void savePlacement();
    void releaseSettings();
    void runEnded(const RunEnd& end);
    // Exit, tray Exit and stop signals: the settings released, the
    // placement saved (errors ignored), the players stopped, the process
    // ended with code 4.
    void endProgram(const std::string& reason, int exitCode = kExitStopped);
    bool trayAvailable() const;
    void endProcess(int code);

    ConsoleEngine& engine_;
    ConsoleOptions options_;
    MosaicConsole console_;
    LogViewTrim logTrim_;
    std::unique_ptr<TMemIniFile> settings_;
    QString programTitle_;
    std::string placementName_;
    bool accepted_ = false;
    bool shownOnce_ = false;
    bool ending_ = false;
    PreviewWindow* preview_ = nullptr;
    // The profile deleted while it ran, still listed.
    std::optional<QString> deletedOnAir_;
};

} // namespace tv
