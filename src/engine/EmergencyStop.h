#pragma once
// EmergencyStop: what a process must not leave behind when it has to end
// without its main thread (a stop signal while that thread is stuck): the
// Player processes and the shared-memory channels of the run. The owner (the
// engine, on its main thread) publishes them whenever they change; the
// signal path, on its own thread, kills what was published and removes the
// channels' names, then the program ends the process.
//
// One per process. publish* on the main thread; execute() on any thread;
// the lock is held only for the copies, never while the owner blocks.

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tv {

class EmergencyStop {
public:
    static EmergencyStop& instance();

    void publishPlayers(std::vector<pid_t> pids);
    void publishChannels(std::vector<std::string> channelNames);

    // SIGKILL to every published Player (reaped when it ends promptly) and
    // every published channel name removed; publications are emptied.
    void execute();

    std::vector<pid_t> players() const;
    std::vector<std::string> channels() const;

private:
    EmergencyStop() = default;
    mutable std::mutex lock_;
    std::vector<pid_t> players_;
    std::vector<std::string> channels_;
};

} // namespace tv
