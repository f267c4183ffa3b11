/*
 * Starts a child with posix_spawn from an argv array of the program path and its arguments. The
 * environment is copied only when entries are added, leaving out inherited variables of the same
 * names; the spawn attributes clear the signal mask and reset every signal to its default, and the
 * file actions redirect output and close every descriptor above stderr. The priority is lowered
 * afterwards, by the parent.
 */
#include "platform/SpawnProcess.h"

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace tv::platform {

namespace {

constexpr int kFirstClosedDescriptor = 3; // after stdin, stdout, stderr
constexpr int kLowestPriority = 19;        // the nicest a process can be

} // namespace

pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args, const SpawnOptions& options)
{
    std::vector<char*> argv;
    // Room for argv[0], the arguments and the closing null pointer.
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    std::vector<std::string> added = options.environment;
    if (options.dieWithThisProcess)
        added.push_back(std::string(kParentPidVariable) + "=" + std::to_string(getpid()));
    // envp points into environ and into added, both alive until posix_spawn returns; left empty,
    // environ itself is passed.
    std::vector<char*> envp;
    if (!added.empty()) {
        auto replaced = [&added](const char* entry) {
            for (const auto& a : added) {
                // The length up to and including '=': "PATH=/bin" drops inherited entries starting
                // "PATH=" but not "PATHEXT=".
                const std::size_t name = a.find('=') + 1;
                if (std::strncmp(entry, a.c_str(), name) == 0)
                    return true;
            }
            return false;
        };
        for (char** e = environ; e && *e; ++e)
            if (!replaced(*e))
                envp.push_back(*e);
        for (auto& a : added)
            envp.push_back(a.data());
        envp.push_back(nullptr);
    }

    posix_spawnattr_t attr;
    int rc = posix_spawnattr_init(&attr);
    // Failures come back as the negated error number, like posix_spawn's own below.
    if (rc != 0)
        return -rc;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        // Group 0 makes the child's pid its group id.
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);

    // Only the standard streams are handed down: a listening socket or a
    // recording file of ours must never stay open in a child.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!options.outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600);
        // stderr becomes a copy of the new stdout, so both append to one file.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, kFirstClosedDescriptor);

    pid_t pid = 0;
    rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                     envp.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -rc;
    if (options.lowerPriority > 0) {
        // The child returns from exec before posix_spawn does; it is still
        // loading its libraries when its priority is lowered.
        errno = 0;
        // getpriority may return -1 as a valid value, so errno, cleared before, tells a failure
        // apart.
        const int own = getpriority(PRIO_PROCESS, 0);
        // Capped at the lowest priority: own 15 plus 10 gives 19, not 25.
        if (errno == 0)
            setpriority(PRIO_PROCESS, static_cast<id_t>(pid), std::min(own + options.lowerPriority, kLowestPriority));
    }
    return pid;
}

} // namespace tv::platform
