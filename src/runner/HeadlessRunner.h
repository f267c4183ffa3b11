#pragma once
// HeadlessRunner: the mosaic without a window, for servers and services
// (the program tilvaron-run). It takes a profile path and an optional
// instance name, holds the instance's single-instance lock, starts the
// profile with automatic restart, prints every status text as a line on
// standard output (RunnerOutput: also what a systemd service manager hears)
// and ends with the engine's exit codes: 0 after the end of encoding or a
// stop by SIGTERM/SIGINT, 78 for a profile that cannot be used, 4 for a
// failure at run time. A restart (the watchdog's, or a reload by SIGHUP that
// needs a new run) starts the program's image again in the same process.
// A command line it cannot use (an unknown option, no profile) ends it with
// 2 and a usage line before anything starts. Runs on the main thread under
// a QCoreApplication.

#include <string>
#include <vector>

namespace tv {

struct HeadlessOptions {
    std::string profile;        // path of the profile file
    std::string instance;       // instance name ("" when none)
    bool restart = true;        // AutoStart: a stalled output restarts the run in place
    bool help = false;          // --help: print the usage and end
    bool version = false;       // --version: print the version and end
    bool check = false;         // --check: check the profile and end
    std::string monitor;        // --monitor ADDR:PORT: the status endpoint
};

// Reads the command line (without argv[0]); the error text is for the user.
// Anything that starts with "-" is an option ("--" ends the options).
bool parseHeadlessArguments(const std::vector<std::string>& args, HeadlessOptions& options, std::string& error);

// The usage line, and the whole help text (--help).
const char* headlessUsageLine();
const char* headlessUsage();

// Runs the mosaic; returns the process exit code when it does not end the
// process itself.
int runHeadless(int argc, char** argv);

} // namespace tv
