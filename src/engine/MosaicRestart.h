#pragma once
// The restart (ReRunMosaic): a new copy of the same program with the same
// arguments takes over the wall. What the old copy holds is stopped and
// released first (players, channels, the single-instance lock, the mailbox,
// the port), then the successor starts in a process group of its own; the
// caller then ends the run (exit code 4), whether or not the start worked.
// The engine's thread; never ends the process itself.

#include "platform/Result.h"

#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tv {

struct RestartPlan {
    // Ends the players and removes the channels (StopAll).
    std::function<void()> stopAll;
    // Releases whatever the successor must be able to take at once: the
    // single-instance lock above all (and the engine's mailbox, the HTTP
    // port). Runs after stopAll and before the successor is started.
    std::function<void()> releaseForSuccessor;
    // The program to start (an absolute path) and its arguments, without
    // argv[0]: for the console the instance name, unchanged.
    std::string program;
    std::vector<std::string> arguments;
};

// Starts `program` with `arguments` in a process group of its own, with no
// descriptor but 0, 1 and 2 inherited, the signal mask cleared and every
// signal at its default action. Returns the new process id.
Result<pid_t> spawnSuccessor(const std::string& program, const std::vector<std::string>& arguments);

// StopAll, release, start the successor; its pid, or why it did not start.
Result<pid_t> ReRunMosaic(const RestartPlan& plan);

} // namespace tv
