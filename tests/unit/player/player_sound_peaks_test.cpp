// The Player's peak level for the meter: per channel, over a short window
// that a reader 25 times a second cannot slip through, and loud only above
// -60 dBFS.

#include "player/SoundPeaks.h"

#include "channels/PlayerStatusBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tv {
namespace {

std::vector<std::uint8_t> chunk(std::int16_t left, std::int16_t right, int frames = 1024)
{
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(frames) * 4);
    for (int f = 0; f < frames; ++f) {
        // Peaks are magnitudes: alternate the sign.
        const std::int16_t l = f % 2 ? left : static_cast<std::int16_t>(-left);
        const std::int16_t r = f % 2 ? right : static_cast<std::int16_t>(-right);
        std::memcpy(&bytes[f * 4], &l, 2);
        std::memcpy(&bytes[f * 4 + 2], &r, 2);
    }
    return bytes;
}

TEST(PlayerSoundPeaks, ChannelsWindowAndSilence)
{
    SoundPeaks peaks;
    auto a = chunk(16384, 1000);
    SoundPeaks::Level l = peaks.add(a.data(), static_cast<int>(a.size()), 2, 1000);
    EXPECT_EQ(l.left, 16384);
    EXPECT_EQ(l.right, 1000);
    EXPECT_TRUE(l.loud);
    EXPECT_EQ(l.frames, 1024u);

    // Quieter chunks within the window and the next one keep the peak ...
    auto quiet = chunk(10, 10);
    l = peaks.add(quiet.data(), static_cast<int>(quiet.size()), 2, 1030);
    EXPECT_EQ(l.left, 16384);
    EXPECT_FALSE(l.loud) << "10 is below -60 dBFS";
    l = peaks.add(quiet.data(), static_cast<int>(quiet.size()), 2, 1000 + PlayerStatusBlock::kPeakWindowMs + 10);
    EXPECT_EQ(l.left, 16384);
    // ... two windows on it is gone.
    l = peaks.add(quiet.data(), static_cast<int>(quiet.size()), 2, 1000 + 2 * PlayerStatusBlock::kPeakWindowMs + 20);
    EXPECT_EQ(l.left, 10);
    EXPECT_EQ(l.right, 10);

    // After a gap of sound nothing of before is left.
    l = peaks.add(quiet.data(), static_cast<int>(quiet.size()), 2, 10000);
    EXPECT_EQ(l.left, 10);

    // Full scale in the negative direction is clamped into range.
    auto full = chunk(-32768, 0);
    l = peaks.add(full.data(), static_cast<int>(full.size()), 2, 10010);
    EXPECT_EQ(l.left, PlayerStatusBlock::kFullScale);

    // Mono counts for both; the threshold is -60 dBFS.
    SoundPeaks mono;
    std::vector<std::uint8_t> m(200);
    const std::int16_t above = static_cast<std::int16_t>(PlayerStatusBlock::silencePeak() + 1);
    std::memcpy(m.data(), &above, 2);
    l = mono.add(m.data(), static_cast<int>(m.size()), 1, 5);
    EXPECT_EQ(l.left, above);
    EXPECT_EQ(l.right, above);
    EXPECT_TRUE(l.loud);
    EXPECT_EQ(l.frames, 100u);

    EXPECT_EQ(peaks.add(nullptr, 100, 2, 1).frames, 0u);
    EXPECT_EQ(peaks.add(a.data(), 3, 2, 1).frames, 0u) << "less than one sample frame";
}

} // namespace
} // namespace tv
