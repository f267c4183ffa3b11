#pragma once
// The benchmarks' timing: the mean time of one call over many, after one
// call to warm up, and one report line of a cost beside its baseline from
// the same run with their ratio. Header-only.

#include <chrono>
#include <cstdio>

namespace tv::bench {

template <typename F>
double secondsPerCall(int calls, F&& f)
{
    using Clock = std::chrono::steady_clock;
    f(); // warm up
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        f();
    return std::chrono::duration<double>(Clock::now() - start).count() / calls;
}

inline void report(const char* what, const char* baseline, double ours, double base)
{
    std::printf("%-38s %10.3f us | %-34s %10.3f us | ratio %.4f\n", what, ours * 1e6, baseline, base * 1e6,
                base > 0 ? ours / base : 0.0);
}

} // namespace tv::bench
