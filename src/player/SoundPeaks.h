#pragma once
// SoundPeaks: the peak level of a Player's decoded sound for the wall's
// meter and its silence alarm. Each chunk of 16-bit interleaved sound gives
// the largest sample of the first two channels (a mono chunk counts for both);
// the level published is the largest of the current window of
// PlayerStatusBlock::kPeakWindowMs and the one before, so that a reader
// looking 25 times a second misses no peak. A chunk is loud when a sample
// lies above the silence level (-60 dBFS). One object per sound stream, used
// by the Player's audio thread only.

#include <cstdint>

namespace tv {

class SoundPeaks {
public:
    struct Level {
        std::uint16_t left = 0, right = 0;   // 0 .. 32767, over the window
        bool loud = false;                    // this chunk lies above the silence level
        std::uint64_t frames = 0;             // sample frames in this chunk
    };

    // `bytes` of 16-bit samples with `channels` channels, at time nowMs.
    Level add(const std::uint8_t* samples, int bytes, int channels, std::int64_t nowMs);

private:
    std::int64_t windowStart_ = 0;
    std::uint16_t current_[2] = {0, 0};
    std::uint16_t previous_[2] = {0, 0};
};

} // namespace tv
