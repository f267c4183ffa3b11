/*
 * Runs a profile without a window. It parses the command line and answers help or version before
 * Qt starts, then checks the profile file and takes the instance lock. It then configures a TDM
 * engine and routes its bridge signals, media log and run end to a RunnerOutput. Stop signals act
 * in steps: interrupt the opening of sources, end the run through the engine, or, when the main
 * thread does not come to it, kill the published Players and end the process. The run starts from
 * a zero-delay timer once the event loop runs.
 */
#include "engine/HeadlessRunner.h"

#include "common/CommandLine.h"
#include "common/CommonInit.h"
#include "common/ListenAddress.h"
#include "engine/EmergencyStop.h"
#include "engine/RunnerOutput.h"
#include "engine/TDM.h"
#include "engine/TerminationSignals.h"
#include "media/MediaLog.h"
#include "platform/EndProcess.h"
#include "platform/InstanceLock.h"
#include "platform/JournalStream.h"
#include "platform/Paths.h"
#include "platform/ServiceNotify.h"

#include <QCoreApplication>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace tv {

namespace {

constexpr const char* kProgramName = "tilvaron-run";
constexpr const char* kProgramTitle = "Tilvaron";
constexpr const char* kDisplayName = "Tilvaron";
// The media libraries' lines at "Error" and above reach standard error.
constexpr int kMediaLogPosition = 3;

// Lines come from the main thread, and from the signal watcher when the main
// thread is stuck.
std::mutex& printMutex()
{
    // A function-local static, so the mutex exists for whichever thread writes first.
    static std::mutex m;
    return m;
}

void writeLine(std::FILE* stream, const std::string& text)
{
    std::lock_guard lock(printMutex());
    // Holding the lock across the write and the flush keeps lines from the two threads whole on
    // the stream.
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

void refuseCommandLine(const std::string& error)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kProgramName, error.c_str(),
                 headlessUsageLine(), kProgramName);
}

} // namespace

const char* headlessUsageLine()
{
    return "Usage: tilvaron-run [--no-restart] [--monitor ADDR:PORT] PROFILE [INSTANCE]\n";
}

const char* headlessUsage()
{
    return "Usage: tilvaron-run [--no-restart] [--monitor ADDR:PORT] PROFILE [INSTANCE]\n"
           "Runs the mosaic of a profile without a window, for servers and services.\n"
           "\n"
           "  PROFILE           path of the profile file (.ini)\n"
           "  INSTANCE          instance name (letters, digits, underscores): keeps the\n"
           "                    channels, mailboxes, lock and recordings of walls on one\n"
           "                    machine apart; \"MFile\" + INSTANCE + the player index must\n"
           "                    fit 8 characters\n"
           "      --no-restart  a stalled or failed output ends the run with exit code 4\n"
           "                    instead of starting a new copy of the program (for a\n"
           "                    service manager that restarts it)\n"
           "      --monitor ADDR:PORT\n"
           "                    serve the wall's page, its control API, /metrics and\n"
           "                    /status at ADDR:PORT (PORT alone:\n"
           "                    127.0.0.1), in place of the profile's Monitor Listen\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "\n"
           "Status lines go to standard output, the media libraries' errors to standard\n"
           "error, and the run's events to the system log.\n"
           "\n"
           "Exit status: 0 when the encoder's input ended; 2 for a command line that\n"
           "cannot be used; 4 for every other end (a restart, a failure, SIGTERM or\n"
           "SIGINT, a profile that could not start).\n";
}

bool parseHeadlessArguments(const std::vector<std::string>& args, HeadlessOptions& o, std::string& error)
{
    std::vector<std::string> plain;
    bool options = true;
    // Options are recognised only until a bare "--"; after it every argument counts as plain. A
    // lone "-" is plain too, because an unknown option needs more than one character.
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--monitor") {
            if (i + 1 >= args.size())
                return error = "--monitor needs ADDR:PORT", false;
            o.monitor = args[++i];
            // The address is checked here, so a bad --monitor is refused with kExitUsage before Qt
            // starts.
            if (auto where = parseListenAddress(o.monitor); !where)
                return error = "--monitor " + where.error(), false;
        } else if (options && a == "--no-restart") {
            o.restart = false;
        } else if (options && (a == "-h" || a == "--help")) {
            o.help = true;
        } else if (options && (a == "-V" || a == "--version")) {
            o.version = true;
        } else if (options && a.size() > 1 && a[0] == '-') {
            return error = "unknown option '" + a + "'", false;
        } else {
            plain.push_back(a);
        }
    }
    // Help or version takes precedence over missing or surplus arguments: "--help a b c" prints
    // the help.
    if (o.help || o.version)
        return true;
    if (plain.empty())
        return error = "no profile given", false;
    if (plain.size() > 2)
        return error = "too many arguments: a profile path and at most an instance name are expected", false;
    o.profile = plain[0];
    if (plain.size() == 2)
        o.instance = plain[1];
    return true;
}

int runHeadless(int argc, char** argv)
{
    // argv[0] is skipped; when argc is 0 the list is empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    HeadlessOptions options;
    std::string error;
    if (!parseHeadlessArguments(args, options, error)) {
        refuseCommandLine(error);
        return kExitUsage;
    }
    if (options.help) {
        std::fputs(headlessUsage(), stdout);
        return 0;
    }
    if (options.version) {
        std::fputs(versionText(kProgramName).c_str(), stdout);
        return 0;
    }
    QCoreApplication app(argc, argv);
    std::error_code ec;
    // A path that cannot be made absolute comes back empty, and it then fails the regular-file
    // check below.
    const std::string profile = std::filesystem::absolute(options.profile, ec).string();
    if (!std::filesystem::is_regular_file(profile, ec)) {
        std::fprintf(stderr, "tilvaron-run: no profile file %s\n", profile.c_str());
        return kExitStopped;
    }

    InitCommonHelpers(options.instance, false);

    platform::InstanceLock lock;
    const std::string title = std::string(kProgramTitle) + options.instance;
    auto got = lock.acquire(title);
    // got is false on an error, and its value is false when another process holds the lock. Both
    // end with kExitStopped; only an error adds its text.
    if (!got || !got.value()) {
        std::fprintf(stderr, "tilvaron-run: the instance \"%s\" is already running%s%s\n", options.instance.c_str(),
                     got ? "" : ": ", got ? "" : got.error().c_str());
        return kExitStopped;
    }

    TDM dm;
    dm.InstanceName = options.instance;
    dm.AutoStart = options.restart;
    dm.RestartProgram = platform::programFile();
    dm.RestartArguments = args;
    dm.MonitorListen = options.monitor;
    // Releasing the instance lock lets a successor with the same instance acquire it.
    dm.OnReleaseForSuccessor = [&lock] { lock.release(); };
    // Everything the run says reaches this thread through the bridge, and
    // from here the terminal, the log file or the journal and the service
    // manager.
    const platform::ServiceNotify service;
    RunnerStreams streams;
    streams.out = [](const std::string& text) { writeLine(stdout, text); };
    streams.err = [](const std::string& text) { writeLine(stderr, text); };
    // Journal mode applies only when both standard output and standard error are journal streams.
    streams.journal = platform::isJournalStream(STDOUT_FILENO) && platform::isJournalStream(STDERR_FILENO);
    RunnerOutput output(std::move(streams), &service);
    QObject::connect(&dm.Bridge(), &EngineBridge::statusText, &app,
                     [&output](const QString& text) { output.status(text.toStdString()); });
    QObject::connect(&dm.Bridge(), &EngineBridge::progress, &app,
                     [&output](const ProgressSnapshot& progress) { output.progress(progress); });
    QObject::connect(&dm.Bridge(), &EngineBridge::logLines, &app, [&output](const QVector<MediaLogLine>& lines) {
        for (const MediaLogLine& line : lines)
            output.mediaLine(line);
    });
    // The library may call this on any thread, so it only posts; the lines reach the output on
    // this thread through logLines.
    media::installMediaLog([&dm](int level, const std::string& line) { dm.Bridge().postLogLine(level, line); });
    media::setMediaLogPosition(kMediaLogPosition);
    dm.OnRunEnded = [&app, &output](const RunEnd& end) {
        output.ended(end);
        // The process ends lingerMs later from the event loop, through platform::endProcess.
        QTimer::singleShot(end.lingerMs, &app, [code = end.exitCode] { platform::endProcess(code); });
    };

    TerminationSignals::Handlers stop;
    // A stop must not wait for a source that never answers.
    stop.onReceived = [&dm](int) { dm.InterruptOpen(); };
    stop.onSignal = [&dm, &output](int sig) {
        const std::string name = sig == SIGINT ? "SIGINT" : "SIGTERM";
        output.line("Stopping on " + name);
        dm.EndRun(kExitStopped, "Stopped by " + name);
    };
    // The main thread did not come to it: end without it, leaving nothing.
    stop.onOwnerStuck = [&output, &service](int sig) {
        // Only the output, the service and EmergencyStop's published lists are used here, not dm,
        // because the main thread that owns dm has not come to the stop.
        service.stopping();
        output.line(std::string("Stopping on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM") +
                    " (the main thread is busy)");
        EmergencyStop::instance().execute();
        platform::endProcess(kExitStopped);
    };
    auto stopSignals = TerminationSignals::install(std::move(stop));
    // If installing the handlers fails, the run still goes on and only the failure is printed.
    if (!stopSignals)
        std::fprintf(stderr, "tilvaron-run: %s\n", stopSignals.error().c_str());

    QTimer::singleShot(0, &app, [&] {
        output.line("Profile " + profile + (options.instance.empty() ? "" : ", instance " + options.instance));
        const bool started = dm.Init(profile, kDisplayName);
        dm.Bridge().flush(); // Init's own status lines first
        if (started) {
            output.line("Output " + dm.OutPutURL);
            output.started();
            return;
        }
        if (dm.Ended())
            return; // the run's end was reported (a port in use)
        // The engine's own error is preferred; when it is empty, the encoder's last message is
        // used.
        const std::string why = dm.LastError().empty() ? dm.FFEncoder.LastErrMsg() : dm.LastError();
        // Without a run, or with restarts off, nothing would retry, so the run ends now. Otherwise
        // the process stays up and waits for the watchdog.
        if (!dm.RunExists() || !dm.AutoStart) {
            dm.EndRun(kExitStopped, "The profile could not start: " + why);
            return;
        }
        output.line("The profile could not start: " + why);
        output.line("A restart follows when the watchdog runs out");
    });
    return app.exec();
}

} // namespace tv
