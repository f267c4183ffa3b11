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
    // Running or listening: the output does what it is meant to.
    bool alive() const
    {
        const OutputState s = state();
        return s == OutputState::Running || s == OutputState::Listening;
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
    mutable std::mutex mutex_;
    std::string lastError_;
};

} // namespace tv::media
