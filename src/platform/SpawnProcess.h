#pragma once
// Starting a program as a child of this process: from an argv array (never
// through a shell), with the standard three descriptors (or its output into
// a file) and no other, with the
// default signal mask and the default disposition of every signal whatever
// this process changed, and with the inherited environment. Any thread; the
// caller owns the child and must reap it (waitpid) once it ends.

#include <string>
#include <sys/types.h>
#include <vector>

namespace tv::platform {

// Environment variable through which a child learns its parent's pid, so that
// it can tell a parent that has ended before it asked to die with it (see
// Process::dieWithParent()).
inline constexpr const char* kParentPidVariable = "TILVARON_PARENT_PID";

struct SpawnOptions {
    // Hand the child our pid under kParentPidVariable (replacing any value we
    // inherited ourselves), for a child that is to die with this process.
    bool dieWithThisProcess = true;
    // Start the child in a process group of its own (pgid = its pid), so that
    // a signal to our group (Ctrl+C at a terminal) does not reach it.
    bool newProcessGroup = true;
    // "NAME=value" entries added to the child's environment (replacing an
    // inherited variable of the same name): what must not be on the command
    // line, which every user can read.
    std::vector<std::string> environment;
    // Standard output and error appended to this file (made with mode 0600
    // when it is new; a link there is refused) and standard input from
    // /dev/null. Empty: the three are inherited.
    std::string outputFile;
    // Run the child this much nicer than this process (0: as this process;
    // a process may lower its children's priority, never raise it). Set as
    // soon as the child exists, before it has started threads of its own.
    int lowerPriority = 0;
};

// Starts program (a path; no PATH search) with args as argv[1..] and program
// as argv[0]. Returns the new pid (> 0), or the negated system error number
// (errno value) why the process could not be started.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args,
                   const SpawnOptions& options = {});

} // namespace tv::platform
