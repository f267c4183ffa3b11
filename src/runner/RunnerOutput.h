#pragma once
// RunnerOutput: what the headless runner says while a run goes on, and to
// whom. On a terminal or into a file every status text is a line on standard
// output with the local time in front, and the media libraries' lines go to
// standard error. When both streams are the systemd journal's (a service),
// lines carry no time (the journal has its own), the encoder's frame count
// (a status text every second) is written at most once per
// kJournalFrameCountInterval, the media libraries' lines start with their
// syslog priority ("<3>") so the journal files them as errors or warnings,
// and the service manager hears the rest (ServiceNotify): ready once the
// encoder runs, the latest status for "systemctl status", a watchdog
// keep-alive for every heartbeat that shows frames moving on, and stopping
// when the run ends.
//
// Owner: the runner, on its main thread (the bridge delivers there).

#include "engine/EngineBridge.h"
#include "engine/RunEnd.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tv {

namespace platform {
class ServiceNotify;
}

struct RunnerStreams {
    std::function<void(const std::string& line)> out;   // one line, without its end
    std::function<void(const std::string& line)> err;
    bool journal = false;                                // both are the journal's streams
    std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

class RunnerOutput {
public:
    static constexpr std::chrono::seconds kJournalFrameCountInterval{60};

    // `service` may be null (nothing is told); it must outlive this object.
    RunnerOutput(RunnerStreams streams, const platform::ServiceNotify* service);

    // A line of the runner's own (the profile, the output, why a run ended).
    void line(const std::string& text);
    // A status text of the engine.
    void status(const std::string& text);
    // The encoder's heartbeat.
    void progress(const ProgressSnapshot& progress);
    // The media libraries' lines.
    void mediaLine(const MediaLogLine& line);
    // The encoder runs: the service is ready.
    void started();
    // The run has ended (the process ends next, or starts itself again in
    // place: the service manager then hears that it reloads).
    void ended(const RunEnd& end);

    // A status text that is the encoder's frame count (the countdown of the
    // watchdog stays below LiveWatchdog::kReportBelow).
    static bool isFrameCount(const std::string& text);
    // A status text that is the watchdog's countdown.
    static bool isCountdown(const std::string& text);
    // The local time "HH:MM:SS ".
    static std::string timeStamp();

private:
    void statusLine(const std::string& text);

    RunnerStreams streams_;
    const platform::ServiceNotify* service_;
    std::int64_t lastFrames_ = -1;
    bool frameCountShown_ = false;
    std::chrono::steady_clock::time_point frameCountAt_{};
};

} // namespace tv
