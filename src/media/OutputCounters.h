#pragma once
// OutputCounters: what one destination of the wall is doing, as its muxer
// thread sees it: the state, the bytes it took, how often it came back after
// a failure and the last failure's reason. The muxer thread writes; the
// engine (liveness, event log) and the monitor read, any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

namespace tv::media {

enum class OutputState {
    Opening,     // connecting, or about to
    Running,     // the stream goes out
    Listening,   // a listener waiting for its caller: not a failure
    Failed,      // closed after a failure; reopened after the back-off
};

// "opening", "running", "listening", "failed": the words /status and
// /metrics use.
const char* outputStateKey(OutputState state);
inline constexpr int kOutputStateCount = 4;

class OutputCounters {
public:
    using Clock = std::chrono::steady_clock;

    OutputState state() const { return state_.load(std::memory_order_relaxed); }
    void setState(OutputState s) { state_.store(s, std::memory_order_relaxed); }
    // A write that has not come back for this long is a destination that
    // hangs (a receiver that stopped reading): not alive, though not failed.
    static constexpr std::chrono::seconds kHungAfter{2};

    // Running (and not hung in a write) or listening: the output does what
    // it is meant to.
    bool alive() const
    {
        const OutputState s = state();
        return (s == OutputState::Running && !hung()) || s == OutputState::Listening;
    }
    // The muxer thread around each write to the destination.
    void writing(bool underWay)
    {
        writeSince_.store(underWay ? Clock::now().time_since_epoch().count() : 0, std::memory_order_relaxed);
    }
    bool hung() const
    {
        const auto since = writeSince_.load(std::memory_order_relaxed);
        return since != 0 && Clock::now().time_since_epoch() - Clock::duration(since) > kHungAfter;
    }

    std::uint64_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
    void addBytes(std::uint64_t n) { bytes_.fetch_add(n, std::memory_order_relaxed); }

    // Opened again after a failure or a caller that left.
    std::uint64_t reconnects() const { return reconnects_.load(std::memory_order_relaxed); }
    void countReconnect() { reconnects_.fetch_add(1, std::memory_order_relaxed); }

    // Failures so far; each one is a new reason to report.
    std::uint64_t failures() const { return failures_.load(std::memory_order_relaxed); }
    void fail(const std::string& reason)
    {
        {
            std::lock_guard lock(mutex_);
            lastError_ = reason;
        }
        state_.store(OutputState::Failed, std::memory_order_relaxed);
        failures_.fetch_add(1, std::memory_order_release);
    }
    std::string lastError() const
    {
        std::lock_guard lock(mutex_);
        return lastError_;
    }

private:
    std::atomic<OutputState> state_{OutputState::Opening};
    std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> reconnects_{0};
    std::atomic<std::uint64_t> failures_{0};
    std::atomic<Clock::rep> writeSince_{0}; // 0: no write under way
    mutable std::mutex mutex_;
    std::string lastError_;
};

} // namespace tv::media
