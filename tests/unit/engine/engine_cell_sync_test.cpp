// A cell's pictures against the wall's ticks: a Player that writes into a
// ring of three with its own wake-up jitter, a wall that reads on jittery
// ticks. Where the rates agree no picture is lost and none repeated once the
// cell has settled; other rates are converted evenly.

#include "engine/CellSync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace tv {
namespace {

constexpr std::int64_t kTickUs = 40000;
constexpr int kRing = 3;

struct Tally {
    int shown = 0, repeated = 0, late = 0;
    std::uint64_t passedOver = 0, missing = 0;
    int longestRepeatRun = 0;   // repeats in a row
    int shortestGapBetweenRepeats = 1 << 30;
    std::int64_t worstLagUs = 0;   // tick time - the shown picture's write time
};

struct Case {
    const char* name;
    double sourceFps;
    int writerJitterMs;
    int readerJitterMs;
};

// Runs `seconds` of wall time; counts only after `settleSeconds`.
Tally run(const Case& c, int seconds, int settleSeconds, unsigned seed = 7)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> writerJitter(0, c.writerJitterMs * 1000);
    std::uniform_int_distribution<int> readerJitter(0, c.readerJitterMs * 1000);
    const double periodUs = 1e6 / c.sourceFps;
    const std::int64_t sourceStartUs = 123'456'789;   // the source's clock is not the wall's

    struct Written {
        CellSync::Picture picture;
        std::int64_t atUs;
    };
    // The Player writes picture n (from 1) at its time plus its wake-up
    // jitter, never before the previous one.
    std::vector<Written> written;
    std::int64_t last = 0;
    for (int n = 1; n * periodUs < (seconds + 1) * 1e6; ++n) {
        const auto due = static_cast<std::int64_t>(std::llround(n * periodUs)) + 17000;
        last = std::max(last, due + writerJitter(random));
        written.push_back({{static_cast<std::uint64_t>(n), sourceStartUs + std::llround(n * periodUs)}, last});
    }

    CellSync sync(kTickUs);
    Tally t;
    int repeatRun = 0, sinceRepeat = -1;
    std::size_t writtenBy = 0;
    for (int k = 1; k * kTickUs < seconds * 1000000LL; ++k) {
        const std::int64_t now = k * kTickUs + readerJitter(random);
        while (writtenBy < written.size() && written[writtenBy].atUs <= now)
            ++writtenBy;
        // The ring holds the last kRing written.
        std::vector<CellSync::Picture> offers;
        for (std::size_t i = writtenBy > kRing ? writtenBy - kRing : 0; i < writtenBy; ++i)
            if (written[i].picture.sequence > sync.shown())
                offers.push_back(written[i].picture);
        const CellSync::Choice choice = sync.tick(offers.data(), static_cast<int>(offers.size()), kRing);
        if (k * kTickUs < settleSeconds * 1000000LL)
            continue;
        t.passedOver += choice.passedOver;
        t.missing += choice.missing;
        if (choice.index >= 0) {
            ++t.shown;
            repeatRun = 0;
            if (sinceRepeat >= 0)
                ++sinceRepeat;
            const Written& w = written[sync.shown() - 1];
            t.worstLagUs = std::max(t.worstLagUs, now - w.atUs);
        } else {
            ++t.repeated;
            t.late += choice.late ? 1 : 0;
            t.longestRepeatRun = std::max(t.longestRepeatRun, ++repeatRun);
            if (sinceRepeat >= 0)
                t.shortestGapBetweenRepeats = std::min(t.shortestGapBetweenRepeats, sinceRepeat);
            sinceRepeat = 0;
        }
    }
    return t;
}

TEST(EngineCellSync, SameRateLosesAndRepeatsNothingDespiteJitter)
{
    const Case cases[] = {
        {"steady", 25, 0, 0},
        {"player jitter 10 ms", 25, 10, 0},
        {"wall jitter 10 ms", 25, 0, 10},
        {"both 20 ms", 25, 20, 20},
        {"player 35 ms, wall 30 ms", 25, 35, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Tally t = run(c, 120, 10);
        EXPECT_EQ(t.repeated, 0);
        EXPECT_EQ(t.passedOver, 0u);
        EXPECT_EQ(t.missing, 0u);
        EXPECT_GT(t.shown, 2700);
        // The lag is the jitter's, not the ring's.
        EXPECT_LE(t.worstLagUs, (c.writerJitterMs + c.readerJitterMs) * 1000 + 2 * kTickUs);
    }
}

TEST(EngineCellSync, OtherRatesAreConvertedEvenly)
{
    struct Rate {
        Case c;
        double passedPerSecond;    // pictures a second never shown
        double repeatsPerSecond;
    };
    const Rate rates[] = {
        {{"50 fps", 50, 10, 10}, 25, 0},
        {{"30 fps", 30, 10, 10}, 5, 0},
        {{"29.97 fps", 30000.0 / 1001, 10, 10}, 30000.0 / 1001 - 25, 0},
        {{"24 fps", 24, 10, 10}, 0, 1},
    };
    const int seconds = 100, settle = 10;
    for (const Rate& r : rates) {
        SCOPED_TRACE(r.c.name);
        const Tally t = run(r.c, seconds, settle);
        const int counted = seconds - settle;
        EXPECT_NEAR(static_cast<double>(t.passedOver + t.missing) / counted, r.passedPerSecond, 0.1);
        EXPECT_NEAR(static_cast<double>(t.repeated) / counted, r.repeatsPerSecond, 0.1);
        EXPECT_EQ(t.missing, 0u);
        // Evenly: never two repeats in a row, and for a slower source the
        // repeats spread out (24 on 25: one in every 25 ticks).
        EXPECT_LE(t.longestRepeatRun, 1);
        if (r.repeatsPerSecond > 0)
            EXPECT_GE(t.shortestGapBetweenRepeats, 20);
    }
}

TEST(EngineCellSync, LateWriterHoldsInsteadOfSkipping)
{
    CellSync sync(kTickUs);
    const CellSync::Picture p[] = {{1, 0}, {2, 40000}, {3, 80000}, {4, 120000}};
    EXPECT_EQ(sync.tick(&p[0], 1, kRing).index, 0);
    EXPECT_EQ(sync.tick(&p[1], 1, kRing).index, 0);
    // Picture 3 is late: the cell repeats 2 once and says why...
    const CellSync::Choice late = sync.tick(nullptr, 0, kRing);
    EXPECT_EQ(late.index, -1);
    EXPECT_TRUE(late.late);
    // ...and shows 3 then 4, though both have come by the next tick.
    CellSync::Choice c = sync.tick(&p[2], 2, kRing);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.passedOver, 0u);
    EXPECT_EQ(sync.shown(), 3u);
    c = sync.tick(&p[3], 1, kRing);
    EXPECT_EQ(sync.shown(), 4u);
}

TEST(EngineCellSync, LagBuiltUpInAStallGoesAgainWithinSeconds)
{
    // A ring of eight; the Player stalls for 240 ms once, then writes what it
    // owes at once and goes on in step with the wall.
    constexpr int kSlots = 8;
    CellSync sync(kTickUs);
    std::deque<CellSync::Picture> ring;
    std::uint64_t written = 0, passed = 0, missing = 0;
    int repeats = 0;
    const auto write = [&] {
        ++written;
        ring.push_back({written, static_cast<std::int64_t>(written) * kTickUs});
        if (ring.size() > kSlots)
            ring.pop_front();
    };
    for (int k = 1; k <= 250; ++k) {
        if (k < 100 || k >= 106)
            write();
        if (k == 106)
            for (int i = 0; i < 6; ++i)
                write();
        std::vector<CellSync::Picture> offers;
        for (const auto& p : ring)
            if (p.sequence > sync.shown())
                offers.push_back(p);
        const CellSync::Choice c = sync.tick(offers.data(), static_cast<int>(offers.size()), kSlots);
        passed += c.passedOver;
        missing += c.missing;
        repeats += c.index < 0 ? 1 : 0;
    }
    EXPECT_EQ(missing, 0u);
    EXPECT_EQ(repeats, 6) << "the stall itself";
    // The lag of six pictures is cut to at most one, a picture at a time.
    EXPECT_LE(written - sync.shown(), 1u);
    EXPECT_GE(passed, 5u);
    EXPECT_LE(passed, 6u);
}

TEST(EngineCellSync, FullRingJumpAndLostPictures)
{
    CellSync sync(kTickUs);
    const CellSync::Picture first{1, 0};
    sync.tick(&first, 1, kRing);
    // Pictures 2 and 3 were overwritten; 4..6 fill the ring, all ahead of
    // the cursor: the oldest is shown at once, the lost ones counted.
    const CellSync::Picture full[] = {{4, 400000}, {5, 440000}, {6, 480000}};
    CellSync::Choice c = sync.tick(full, 3, kRing);
    EXPECT_EQ(c.index, 0);
    EXPECT_EQ(c.missing, 2u);
    EXPECT_EQ(c.passedOver, 0u);
    // The wall's reads came late: of three pictures that waited too long, the
    // newest is shown, the older two passed over.
    const CellSync::Picture waited[] = {{7, 520000}, {8, 560000}, {9, 600000}, {10, 640000}};
    c = sync.tick(waited, 4, 8, 3);
    EXPECT_EQ(c.index, 2);
    EXPECT_EQ(c.passedOver, 2u);
    EXPECT_EQ(sync.shown(), 9u);
    // A jump in the source's time (a new stream) starts again from the newest.
    const CellSync::Picture jumped[] = {{11, 90'000'000}, {12, 90'040'000}};
    c = sync.tick(jumped, 2, kRing);
    EXPECT_EQ(c.index, 1);
    EXPECT_EQ(c.passedOver, 1u);
    EXPECT_EQ(sync.shown(), 12u);
}

} // namespace
} // namespace tv
