#pragma once
// How a run ends, decided in one place: what each cause of an end means for
// the process (a restart by a new copy, or the exit code it ends with) given
// AutoStart. The engine carries the decision out on its own thread and
// reports the end; the program (console or runner) ends the process.
//
// Exit codes, as a service manager reads them: 0 when the encoder ended
// without an error (its input ended) and for a stop that was asked for
// (SIGTERM, SIGINT); 78 (EX_CONFIG) for a profile that cannot be used, which
// a new start would not mend; 4 for the operator's Exit and every failure at
// run time (a stall or failed output without AutoStart, a port in use), which
// a new start may mend. Pure; any thread.

#include <string>

namespace tv {

constexpr int kExitEndOfEncoding = 0; // the encoder ended its work without an error
constexpr int kExitRequestedStop = 0; // SIGTERM or SIGINT: the stop someone asked for
constexpr int kExitStopped = 4;       // restart, failure at run time, operator's exit
constexpr int kExitConfig = 78;       // EX_CONFIG: the profile cannot be used

enum class RunEndCause {
    EncoderEnded,       // the encoder ended without an error
    EncoderFailed,      // the encoder ended with an error (an input or the output failed)
    Stalled,            // no progress for the heartbeat's time
    OpenTimedOut,       // the main source did not open in time
    StopSignal,         // SIGTERM or SIGINT
    PortInUse,          // the HTTP output's port could not be listened on
    ProfileUnusable,    // the profile is missing, unreadable or invalid
};

struct RunEnd {
    int exitCode = kExitStopped;
    std::string reason;
    // How long the program waits before it ends the process (the players
    // are already gone).
    int lingerMs = 0;
    // The process must end. Not so only when a start that never ran gives up
    // (its main source did not open, say): the operator's console then stays
    // open on its failed start, while the runner ends all the same.
    bool endsProcess = true;
    // The program image starts again in this process (the headless
    // runner's restart in place) instead of ending it; exitCode is what the
    // process ends with when that fails.
    bool restartInPlace = false;
};

struct RunEndDecision {
    enum class Action { Restart, StopEncoder, End };
    Action action = Action::End;
    RunEnd end;         // for End
};

inline constexpr int kPortFailureLingerMs = 3000;

// encoderStoppedByWatchdog: the encoder's end follows a Stop the stall
// watchdog asked for (a failure, not the end of the input).
RunEndDecision decideRunEnd(RunEndCause cause, bool autoStart, const std::string& reason,
                            bool encoderStoppedByWatchdog = false);

} // namespace tv
