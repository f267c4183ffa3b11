#include "common/FrameTicks.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono;
using frameticks::Clock;

Clock::time_point at(microseconds us) { return Clock::time_point(duration_cast<Clock::duration>(us)); }

TEST(CommonFrameTicks, ReadsFallOnWholePeriods)
{
    struct Case {
        long long us;
        long long nextRead;
    };
    const Case cases[] = {
        {0, 0}, {1, 40000}, {39999, 40000}, {40000, 40000}, {1'000'000'000'019'999, 1'000'000'000'040'000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(frameticks::nextRead(at(microseconds(c.us))), at(microseconds(c.nextRead))) << c.us;
    // Now, wherever it is: the next read is less than a period away.
    const auto now = Clock::now();
    EXPECT_GE(frameticks::nextRead(now), now);
    EXPECT_LT(frameticks::nextRead(now) - now, frameticks::kFramePeriod);
}

} // namespace
} // namespace tv
