/*
 * Turns each cause of a run's end, with AutoStart, into one action: restart, stop the encoder and
 * let its end decide, or end with a code.
 */
#include "engine/RunEnd.h"

namespace tv {

RunEndDecision decideRunEnd(RunEndCause cause, bool autoStart, const std::string& reason,
                            bool encoderStoppedByWatchdog)
{
    using A = RunEndDecision::Action;
    auto end = [&](int code, int lingerMs = 0) { return RunEndDecision{A::End, RunEnd{code, reason, lingerMs}}; };
    auto restartOr = [&](RunEndDecision otherwise) {
        // With AutoStart a restart, whatever the fallback.
        return autoStart ? RunEndDecision{A::Restart, RunEnd{kExitStopped, reason, 0}} : otherwise;
    };
    switch (cause) {
    case RunEndCause::EncoderEnded:
        // A watchdog's stop is a failure: code 4, not 0.
        return end(encoderStoppedByWatchdog ? kExitStopped : kExitEndOfEncoding);
    case RunEndCause::EncoderFailed:
        return restartOr(end(kExitStopped));
    case RunEndCause::Stalled:
        return restartOr(RunEndDecision{A::StopEncoder, RunEnd{kExitStopped, reason, 0}});
    case RunEndCause::OpenTimedOut:
        return restartOr(end(kExitStopped));
    case RunEndCause::StopSignal:
        return end(kExitRequestedStop);
    case RunEndCause::ProfileUnusable:
        return end(kExitConfig);
    case RunEndCause::PortInUse:
        return end(kExitStopped, kPortFailureLingerMs);
    }
    // Only a value outside the listed causes gets here.
    return end(kExitStopped);
}

} // namespace tv
