#pragma once
// MosaicConsole: what the main window's start commands do, given the
// engine's state, without any widget: starting the selected profile, the
// choice between starting here and restarting the program, the Start
// button's caption and the automatic first start (the first-start flag).
// The window applies what the calls return. GUI thread.

#include <QString>

#include <optional>
#include <string>

namespace tv {

class ConsoleEngine;

class MosaicConsole {
public:
    static constexpr const char* kStartCaption = "Start";
    static constexpr const char* kReStartCaption = "ReStart";
    static constexpr const char* kStartingStatus = "Starting";
    static constexpr const char* kOutputPrefix = "Output : ";

    // workFolder: where "Profiles/" is ("" for the current directory).
    MosaicConsole(ConsoleEngine& engine, std::string workFolder);

    // Starts the selected profile ("Profiles/" + name + ".ini"; the window
    // has shown kStartingStatus before). The log line it leaves: the output
    // address, or why the start failed; nothing when no profile was
    // selected, and then nothing starts. Either way the Start button reads
    // "ReStart" afterwards.
    std::optional<QString> StartProfile(const std::optional<QString>& selected);

    enum class StartAction { StartHere, Restart };
    // A click on Start: a start in this process while nothing runs, else a
    // restart of the program.
    StartAction startAction() const;

    QString startCaption() const;

    // The first-start flag: armed as the last step of start-up.
    void armFirstStart() { FirstTime = true; }
    // One timer tick: true (and the flag cleared) when the automatic first
    // start is due: Start enabled, the flag set, AutoStart checked and the
    // engine not running a profile already.
    bool takeAutoStart(bool startEnabled, bool autoStartChecked);

    // The profile file a name opens.
    std::string profilePath(const QString& name) const;
    // Whether `name` is the profile the engine was last given (letter case
    // counts).
    bool isRunning(const QString& name) const;
    // Whether `name` runs now: a profile runs and it is the one last given.
    bool runsNow(const QString& name) const;

    bool FirstTime = false;

private:
    ConsoleEngine& engine_;
    std::string workFolder_;
    bool startedOnce_ = false;
};

} // namespace tv
