// How much a Player's decoder leaves out while it falls behind, and how it
// comes back: scripted observations (one every 40 ms, as pictures come)
// against the level reached at the end of each phase.

#include "media/DecodeEconomy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using tv::media::DecodeEconomy;
using Level = DecodeEconomy::Level;

namespace {

constexpr std::int64_t kPictureMs = 40;

// `ms` of pictures with `waiting` pictures waiting and `drops` more
// pictures dropped over the phase.
struct Phase {
    std::int64_t ms;
    int waiting;
    int drops;
    Level expected;
};

struct Script {
    const char* what;
    std::vector<Phase> phases;
};

} // namespace

TEST(MediaDecodeEconomy, StepsDownWhileBehindAndBackOnceItKeepsUp)
{
    const Script scripts[] = {
        {"keeping up", {{10000, 0, 0, Level::Full}, {10000, 5, 0, Level::Full}}},
        {"a burst shorter than the behind time", {{5000, 0, 0, Level::Full}, {400, 8, 0, Level::Full},
                                                  {5000, 0, 0, Level::Full}}},
        {"behind for a while: non-reference pictures first",
         {{2000, 0, 0, Level::Full}, {1400, 8, 0, Level::NoNonReference}}},
        {"still behind: the loop filter too, and no further",
         {{2000, 0, 0, Level::Full}, {3000, 8, 0, Level::NoLoopFilter}, {20000, 9, 0, Level::NoLoopFilter}}},
        {"drops count as behind", {{2000, 0, 0, Level::Full}, {2500, 0, 62, Level::NoLoopFilter}}},
        {"back one step at a time",
         {{2000, 0, 0, Level::Full}, {3000, 8, 0, Level::NoLoopFilter}, {4000, 0, 0, Level::NoLoopFilter},
          {2000, 0, 0, Level::NoNonReference}, {5000, 0, 0, Level::Full}}},
        {"a relapse starts the wait for recovery again",
         {{2000, 0, 0, Level::Full}, {1400, 8, 0, Level::NoNonReference}, {4000, 0, 0, Level::NoNonReference},
          {200, 8, 0, Level::NoNonReference}, {4000, 0, 0, Level::NoNonReference}, {2000, 0, 0, Level::Full}}},
    };
    for (const Script& script : scripts) {
        SCOPED_TRACE(script.what);
        DecodeEconomy economy;
        std::int64_t now = 0;
        std::uint64_t dropped = 0;
        for (size_t p = 0; p < script.phases.size(); ++p) {
            const Phase& phase = script.phases[p];
            const std::int64_t pictures = phase.ms / kPictureMs;
            for (std::int64_t i = 0; i < pictures; ++i) {
                if (phase.drops > 0 && i % (pictures / phase.drops) == 0)
                    ++dropped;
                economy.observe(phase.waiting, dropped, now);
                now += kPictureMs;
            }
            EXPECT_EQ(economy.level(), phase.expected) << "phase " << p;
        }
    }
}

TEST(MediaDecodeEconomy, LevelsSayWhatTheDecoderLeavesOut)
{
    struct Case {
        AVDiscard base;
        Level level;
        DecodeEconomy::Discards discards;
    };
    const Case cases[] = {
        {AVDISCARD_DEFAULT, Level::Full, {AVDISCARD_DEFAULT, AVDISCARD_DEFAULT}},
        {AVDISCARD_DEFAULT, Level::NoNonReference, {AVDISCARD_NONREF, AVDISCARD_DEFAULT}},
        {AVDISCARD_DEFAULT, Level::NoLoopFilter, {AVDISCARD_NONREF, AVDISCARD_ALL}},
        // A small cell skips the loop filter even while it keeps up.
        {AVDISCARD_ALL, Level::Full, {AVDISCARD_DEFAULT, AVDISCARD_ALL}},
        {AVDISCARD_ALL, Level::NoNonReference, {AVDISCARD_NONREF, AVDISCARD_ALL}},
    };
    for (const Case& c : cases) {
        DecodeEconomy economy(c.base);
        // Behind until the level is reached.
        std::int64_t now = 0;
        while (economy.level() != c.level) {
            economy.observe(DecodeEconomy::kBehindPictures, 0, now);
            now += kPictureMs;
            ASSERT_LT(now, 60000) << "never reached";
        }
        EXPECT_EQ(economy.discards(), c.discards) << static_cast<int>(c.level);
        AVCodecContext* decoder = avcodec_alloc_context3(nullptr);
        ASSERT_NE(decoder, nullptr);
        economy.apply(decoder, DecodeEconomy::kBehindPictures, 0, now);
        EXPECT_EQ(decoder->skip_frame, c.discards.frames);
        EXPECT_EQ(decoder->skip_loop_filter, c.discards.loopFilter);
        avcodec_free_context(&decoder);
    }
}

TEST(MediaDecodeEconomy, SmallCellsSkipTheLoopFilter)
{
    struct Case {
        int sourceWidth, sourceHeight;
        DecodeEconomy::LightDecoding light;
        AVDiscard expected;
    };
    const Case cases[] = {
        {1920, 1080, {960, 540, 50}, AVDISCARD_ALL},      // half the size
        {1920, 1080, {480, 270, 50}, AVDISCARD_ALL},      // a quarter
        {1920, 1080, {961, 540, 50}, AVDISCARD_DEFAULT},  // a pixel wider than half
        {1920, 1080, {960, 541, 50}, AVDISCARD_DEFAULT},
        {1920, 1080, {480, 270, 0}, AVDISCARD_DEFAULT},   // the setting off
        {1920, 1080, {0, 0, 50}, AVDISCARD_DEFAULT},      // no cell size known
        {0, 0, {480, 270, 50}, AVDISCARD_DEFAULT},        // no source size known
        {720, 576, {716, 572, 100}, AVDISCARD_ALL},       // at most its own size
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeEconomy::baseLoopFilter(c.sourceWidth, c.sourceHeight, c.light), c.expected)
            << c.sourceWidth << "x" << c.sourceHeight << " in " << c.light.cellWidth << "x" << c.light.cellHeight
            << " at " << c.light.percent << "%";
}
