// How a cell's state follows what its Player tells: sequences of readings
// over time, each checked at the moments that matter.

#include "monitor/CellJudge.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using Source = PlayerStatusBlock::SourceState;

MonitorSettings settings()
{
    MonitorSettings s;
    s.alarms = true;
    s.freezeSeconds = 4;
    s.blackSeconds = 3;
    s.silenceSeconds = 5;
    return s;
}

// A Player whose pictures come every 40 ms from `from` to `to`, changing and
// light unless told otherwise, with sound when `loudUntil` >= 0.
struct Feed {
    std::int64_t from = 0, to = 0;
    std::int64_t staticFrom = -1;   // pictures alike from here on
    std::int64_t blackFrom = -1;    // pictures black from here on
    std::int64_t soundTo = -1;      // sound comes until here (-1: none)
    std::int64_t quietFrom = -1;    // sound silent from here on
    Source state = Source::Playing;

    PlayerStatusBlock::Reading at(std::int64_t now) const
    {
        PlayerStatusBlock::Reading r;
        r.state = state;
        const std::int64_t last = std::min(now, to);
        if (last >= from) {
            r.lastPictureMs = last;
            r.lastChangeMs = staticFrom >= 0 ? std::min(last, staticFrom) : last;
            r.lastLightMs = blackFrom >= 0 ? std::min(last, blackFrom) : last;
        }
        if (soundTo >= 0 && now >= from) {
            r.lastSoundMs = std::min(now, soundTo);
            r.lastLoudMs = quietFrom >= 0 ? std::min(r.lastSoundMs, quietFrom) : r.lastSoundMs;
        }
        return r;
    }
};

// The state at each of `checks`, judging every 250 ms from 0 as the monitor does.
std::vector<CellState> run(const Feed& feed, std::vector<std::int64_t> checks)
{
    CellJudge judge;
    std::vector<CellState> out;
    std::size_t next = 0;
    for (std::int64_t t = 0; next < checks.size(); t += 250) {
        const CellState s = judge.judge(feed.at(t), t, settings());
        while (next < checks.size() && checks[next] <= t) {
            out.push_back(s);
            ++next;
        }
    }
    return out;
}

using S = CellState;

TEST(EngineCellJudge, StatesOverTime)
{
    struct Case {
        const char* what;
        Feed feed;
        std::vector<std::int64_t> checks;
        std::vector<CellState> want;
    };
    const Case cases[] = {
        {"nothing ever came", Feed{1000000, 1000000}, {0, 5000}, {S::NoSignal, S::NoSignal}},
        {"pictures come", Feed{500, 100000}, {250, 1000, 20000}, {S::NoSignal, S::Live, S::Live}},
        {"pictures stop: no signal after 2 s", Feed{0, 10000}, {11750, 12250, 20000},
         {S::Live, S::NoSignal, S::NoSignal}},
        {"a still picture: frozen after 4 s", Feed{0, 100000, 2000}, {5750, 6250}, {S::Live, S::Frozen}},
        {"black: after 3 s, before frozen", Feed{0, 100000, 1000, 1000}, {3750, 4250, 9000},
         {S::Live, S::Black, S::Black}},
        {"silent: after 5 s of quiet sound", Feed{0, 100000, -1, -1, 100000, 1000}, {5750, 6250},
         {S::Live, S::Silent}},
        {"no sound decoded: never silent", Feed{0, 100000}, {60000}, {S::Live}},
        {"sound stops coming: not silent", Feed{0, 100000, -1, -1, 3000, 1000}, {6250, 7000}, {S::Live, S::Live}},
        {"the open failed: no signal at once", Feed{0, 100000, -1, -1, -1, -1, Source::OpenFailed}, {1000},
         {S::NoSignal}},
        {"an ended file that is opened again stays live", Feed{0, 100000, -1, -1, -1, -1, Source::Ended}, {5000},
         {S::Live}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(run(c.feed, c.checks), c.want);
    }
}

TEST(EngineCellJudge, DurationsCountFromWhenPicturesCameBack)
{
    // A still source that was away: frozen counts again from its return.
    CellJudge judge;
    const MonitorSettings s = settings();
    PlayerStatusBlock::Reading r;
    r.state = Source::Playing;
    r.lastPictureMs = r.lastChangeMs = r.lastLightMs = 1000;
    EXPECT_EQ(judge.judge(r, 1000, s), S::Live);
    EXPECT_EQ(judge.judge(r, 4000, s), S::NoSignal);
    // Pictures again at 20 s, all alike the last change of long ago.
    r.lastPictureMs = 20000;
    EXPECT_EQ(judge.judge(r, 20000, s), S::Live) << "not frozen the moment it returns";
    EXPECT_TRUE(judge.picturesFlowing());
    r.lastPictureMs = 23900;
    r.lastLightMs = 23900;
    EXPECT_EQ(judge.judge(r, 23900, s), S::Live);
    r.lastPictureMs = 24000;
    r.lastLightMs = 24000;
    EXPECT_EQ(judge.judge(r, 24000, s), S::Frozen);
}

} // namespace
} // namespace tv
