#pragma once
// ConsoleEngine: everything the operator's window asks of the mosaic engine:
// starting a profile, what the run is, its queued signals, AutoStart, a
// restart, "Change Now", the preview and the end of the run.
// TDMConsoleEngine is the implementation over the engine; tests give their
// own. GUI thread.

#include <functional>
#include <string>

namespace tv {

class EngineBridge;
struct RunEnd;
namespace media {
class PreviewTap;
}

class ConsoleEngine {
public:
    virtual ~ConsoleEngine() = default;

    // A profile runs in this process.
    virtual bool started() const = 0;
    // Starts the profile file at `path`; false when it could not start.
    virtual bool init(const std::string& path) = 0;
    // The output address of the running profile.
    virtual std::string outputUrl() const = 0;
    // Why the last start failed.
    virtual std::string startError() const = 0;
    // The name of the profile last started.
    virtual std::string profile() const = 0;

    // The engine's status texts, log lines, cells and end, queued on the
    // GUI thread. Lives as long as the engine.
    virtual EngineBridge& bridge() = 0;
    // Whether a stalled run restarts the program rather than stopping.
    virtual void setAutoStart(bool on) = 0;
    // Called when the run has ended (the program then ends the process);
    // an empty function stops the calls.
    virtual void setRunEnded(std::function<void(const RunEnd& end)> handler) = 0;
    // Called with each line telling what the monitoring endpoint's control
    // API did; an empty function stops the calls.
    virtual void setControlEvent(std::function<void(const std::string& text)> handler) = 0;
    // A new copy of the program takes over; then the run ends.
    virtual void restart() = 0;
    // "Change Now": one step of the source rotation at once.
    virtual void changeNow() = 0;
    // Stops everything and reports the run's end (Exit, a stop signal).
    virtual void end(int exitCode, const std::string& reason) = 0;
    // Switches the encoder's preview pictures on; the tap lives as long as
    // the engine.
    virtual media::PreviewTap& preview() = 0;
};

} // namespace tv
