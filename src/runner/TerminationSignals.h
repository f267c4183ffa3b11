#pragma once
// TerminationSignals: SIGTERM and SIGINT (and whatever other signals the
// owner names, SIGHUP say) turned into a call of the owner's action, so that
// a service manager can stop a running mosaic the way the operator's exit
// does. The signal handler only writes the signal number
// into a pipe; a watcher thread ("tv-signals") reads it, calls onReceived at
// once on its own thread (to free the owner, say by interrupting an open that
// blocks it), and hands onSignal to the thread that installed the object (the
// main thread, under its Qt event loop). When that thread does not take it
// within the grace time, the watcher calls onOwnerStuck instead, which must
// end the process without the owner's state (the emergency stop), so a stop
// request is never left waiting. Each signal leads to exactly one of the two.
//
// One instance per process; destroying it (on the installing thread) ends
// the watcher and restores the default actions.

#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QObject;

namespace tv {

class TerminationSignals {
public:
    static constexpr std::chrono::milliseconds kDefaultGrace{2000};

    struct Handlers {
        std::function<void(int sig)> onSignal;       // the installing thread
        std::function<void(int sig)> onReceived;     // the watcher thread, at once (optional)
        std::function<void(int sig)> onOwnerStuck;   // the watcher thread, after the grace time
        std::vector<int> caught{SIGTERM, SIGINT};    // the signals taken over
    };

    // Installs the handlers, then unblocks the signals in the calling thread
    // (a program may hold them blocked until now, so that one that came
    // during its start-up is taken here rather than ending it). Fails when
    // another instance is installed or the pipes cannot be made.
    static Result<std::unique_ptr<TerminationSignals>> install(Handlers handlers,
                                                               std::chrono::milliseconds grace = kDefaultGrace);
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    TerminationSignals() = default;
    void watch();
    // Takes signal number `sequence` unless that was done; true when taken.
    bool take(std::uint64_t sequence);

    Handlers handlers_;
    std::chrono::milliseconds grace_{kDefaultGrace};
    std::unique_ptr<QObject> context_;
    std::thread watcher_;
    int stopRead_ = -1;
    int stopWrite_ = -1;
    std::atomic<std::uint64_t> delivered_{0};
};

} // namespace tv
