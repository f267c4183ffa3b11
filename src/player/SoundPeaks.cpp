/*
 * Reduces each chunk of 16-bit interleaved sound to peaks of its first two channels and publishes
 * the higher of the current and previous window.
 */
#include "player/SoundPeaks.h"

#include "channels/PlayerStatusBlock.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tv {

SoundPeaks::Level SoundPeaks::add(const std::uint8_t* samples, int bytes, int channels, std::int64_t nowMs)
{
    Level out;
    if (!samples || bytes <= 0 || channels <= 0)
        return out;
    // Whole frames only: 4098 bytes of stereo give 1024 frames and the 2 bytes left are skipped.
    const int frames = bytes / (2 * channels);
    int peak[2] = {0, 0};
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < std::min(channels, 2); ++c) {
            std::int16_t v;
            // memcpy reads a sample whatever the buffer's alignment.
            std::memcpy(&v, samples + (static_cast<std::size_t>(f) * channels + c) * 2, sizeof v);
            peak[c] = std::max(peak[c], std::abs(int(v)));
        }
    }
    if (channels == 1)
        peak[1] = peak[0];
    // Peaks are capped at PlayerStatusBlock::kFullScale before they are stored.
    const auto clamp = [](int v) { return static_cast<std::uint16_t>(std::min(v, int{PlayerStatusBlock::kFullScale})); };

    if (nowMs - windowStart_ >= PlayerStatusBlock::kPeakWindowMs) {
        // A gap longer than a window leaves nothing of the old one.
        const bool adjacent = nowMs - windowStart_ < 2 * PlayerStatusBlock::kPeakWindowMs;
        previous_[0] = adjacent ? current_[0] : 0;
        previous_[1] = adjacent ? current_[1] : 0;
        current_[0] = current_[1] = 0;
        windowStart_ = nowMs;
    }
    current_[0] = std::max(current_[0], clamp(peak[0]));
    current_[1] = std::max(current_[1], clamp(peak[1]));
    out.left = std::max(current_[0], previous_[0]);
    out.right = std::max(current_[1], previous_[1]);
    // loud uses this chunk's uncapped peak alone, not the window.
    out.loud = std::max(peak[0], peak[1]) > PlayerStatusBlock::silencePeak();
    out.frames = static_cast<std::uint64_t>(frames);
    return out;
}

} // namespace tv
