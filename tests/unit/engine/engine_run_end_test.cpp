// How each end of a run ends the process: restart, stop the encoder, or the
// exit code, with and without AutoStart.

#include "engine/RunEnd.h"

#include <gtest/gtest.h>

using namespace tv;
using A = RunEndDecision::Action;

// Each row gives a cause, whether AutoStart is on and whether the stall watchdog stopped the
// encoder. By the table, AutoStart turns failures, stalls and open timeouts into Restart, while a
// stall without it only stops the encoder.
TEST(EngineRunEnd, EachCauseWithAndWithoutAutoStart)
{
    struct Case {
        const char* what;
        RunEndCause cause;
        bool autoStart;
        bool stoppedByWatchdog;
        A action;
        int code;       // for End
        int lingerMs;   // for End
    };
    // The ended input and SIGTERM exit with 0, a stop by the watchdog with 4, an unusable profile
    // with 78. Only a port in use lingers before the end.
    const Case cases[] = {
        {"input ended", RunEndCause::EncoderEnded, false, false, A::End, 0, 0},
        {"input ended, AutoStart", RunEndCause::EncoderEnded, true, false, A::End, 0, 0},
        {"encoder stopped by the stall watchdog", RunEndCause::EncoderEnded, false, true, A::End, 4, 0},
        {"output failed", RunEndCause::EncoderFailed, false, false, A::End, 4, 0},
        {"output failed, AutoStart", RunEndCause::EncoderFailed, true, false, A::Restart, 4, 0},
        {"stall", RunEndCause::Stalled, false, false, A::StopEncoder, 4, 0},
        {"stall, AutoStart", RunEndCause::Stalled, true, false, A::Restart, 4, 0},
        {"main source never opened", RunEndCause::OpenTimedOut, false, false, A::End, 4, 0},
        {"main source never opened, AutoStart", RunEndCause::OpenTimedOut, true, false, A::Restart, 4, 0},
        {"SIGTERM", RunEndCause::StopSignal, true, false, A::End, 0, 0},
        {"profile unusable, AutoStart", RunEndCause::ProfileUnusable, true, false, A::End, 78, 0},
        {"port in use", RunEndCause::PortInUse, true, false, A::End, 4, kPortFailureLingerMs},
    };
    for (const Case& c : cases) {
        // The reason passed in must come back unchanged in an End decision.
        const RunEndDecision d = decideRunEnd(c.cause, c.autoStart, "why", c.stoppedByWatchdog);
        EXPECT_EQ(d.action, c.action) << c.what;
        // Restart and StopEncoder carry no exit code, linger or reason, so only the action is
        // checked for them.
        if (c.action != A::End)
            continue;
        EXPECT_EQ(d.end.exitCode, c.code) << c.what;
        EXPECT_EQ(d.end.lingerMs, c.lingerMs) << c.what;
        EXPECT_EQ(d.end.reason, "why") << c.what;
    }
}
