/*
 * Keeps the latest published Player process ids and channel names under one mutex, so another
 * thread can end them when the owner cannot: each publish replaces a whole list, and execute takes
 * both lists out under the lock, then kills, reaps and unlinks with the lock released.
 */
#include "engine/EmergencyStop.h"

#include "platform/SharedMemory.h"

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>

namespace tv {

namespace {
// A killed Player is gone within milliseconds; this only bounds the wait.
constexpr auto kReapWait = std::chrono::milliseconds(500);
}

EmergencyStop& EmergencyStop::instance()
{
    // A function-local static is built on the first call, and that start is thread-safe, so any
    // thread may be the first caller.
    static EmergencyStop stop;
    return stop;
}

void EmergencyStop::publishPlayers(std::vector<pid_t> pids)
{
    std::lock_guard guard(lock_);
    players_ = std::move(pids);
}

void EmergencyStop::publishChannels(std::vector<std::string> channelNames)
{
    std::lock_guard guard(lock_);
    channels_ = std::move(channelNames);
}

std::vector<pid_t> EmergencyStop::players() const
{
    std::lock_guard guard(lock_);
    return players_;
}

std::vector<std::string> EmergencyStop::channels() const
{
    std::lock_guard guard(lock_);
    return channels_;
}

void EmergencyStop::execute()
{
    std::vector<pid_t> pids;
    std::vector<std::string> names;
    {
        std::lock_guard guard(lock_);
        // The swaps empty the publications, so a second execute finds nothing to kill or unlink.
        pids.swap(players_);
        names.swap(channels_);
    }
    for (pid_t pid : pids)
        if (pid > 0)
            ::kill(pid, SIGKILL);
    // Reap them, so that none is left a zombie while this process ends.
    const auto until = std::chrono::steady_clock::now() + kReapWait;
    for (pid_t pid : pids) {
        // WNOHANG gives 0 while the child runs; every pid shares one deadline, so the whole reap
        // waits at most kReapWait, and a pid that is not a child returns -1 and is skipped.
        while (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (const std::string& name : names)
        platform::SharedMemory::unlink(name);
}

} // namespace tv
