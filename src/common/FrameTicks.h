#pragma once
// When the mosaic reads its frame channels. The encoder's real-time inputs
// start on a whole multiple of kFramePeriod of the machine's monotonic clock
// (std::chrono::steady_clock, shared by every process), so that every input
// of a run reads on the same ticks and none waits for another's phase. Pure
// functions, any thread.

#include <chrono>

namespace tv::frameticks {

using Clock = std::chrono::steady_clock;

// One picture of the composition: 25 per second.
inline constexpr std::chrono::microseconds kFramePeriod{40000};

// The first read at or after `t`.
inline Clock::time_point nextRead(Clock::time_point t)
{
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch());
    const auto periods = (since + kFramePeriod - std::chrono::microseconds(1)) / kFramePeriod;
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(periods * kFramePeriod));
}

} // namespace tv::frameticks
