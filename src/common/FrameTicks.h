#pragma once
// When pictures cross a frame channel. The mosaic's encoder reads every
// player's channel at whole multiples of kFramePeriod on the machine's
// monotonic clock (std::chrono::steady_clock, shared by every process), and a
// Player hands a 25-per-second source's pictures over half-way between two
// reads. A picture then lands half a period before the read that takes it:
// a picture written a little late or read a little late is neither read
// twice nor missed, and it waits half a period, never more. Both programs
// only agree on the clock; nothing passes between them. Pure functions, any
// thread.

#include <chrono>

namespace tv::frameticks {

using Clock = std::chrono::steady_clock;

// One picture of the composition: 25 per second.
inline constexpr std::chrono::microseconds kFramePeriod{40000};
// Where between two reads a picture is handed over.
inline constexpr std::chrono::microseconds kHandOverPhase{kFramePeriod / 2};

// The first read at or after `t`.
inline Clock::time_point nextRead(Clock::time_point t)
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
    const auto periods = (since + kFramePeriod - std::chrono::microseconds(1)) / kFramePeriod;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(periods * kFramePeriod));
}

// How far `t` is past the last hand-over moment, in [0, kFramePeriod).
inline std::chrono::microseconds pastHandOver(Clock::time_point t)
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
    auto phase = (since - kHandOverPhase) % kFramePeriod;
    if (phase.count() < 0)
        phase += kFramePeriod;
    return phase;
}

} // namespace tv::frameticks
