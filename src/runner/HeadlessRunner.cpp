#include "runner/HeadlessRunner.h"

#include "common/CommandLine.h"
#include "common/CommonInit.h"
#include "common/ListenAddress.h"
#include "engine/EmergencyStop.h"
#include "engine/ProfileCheck.h"
#include "engine/ProfileReload.h"
#include "runner/RunnerOutput.h"
#include "engine/TDM.h"
#include "runner/TerminationSignals.h"
#include "media/MediaLog.h"
#include "platform/DatagramMailbox.h"
#include "platform/EndProcess.h"
#include "platform/Process.h"
#include "platform/InstanceLock.h"
#include "platform/JournalStream.h"
#include "platform/Paths.h"
#include "platform/ServiceNotify.h"

#include <QCoreApplication>
#include <QTimer>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {

constexpr const char* kProgramName = "tilvaron-run";
constexpr const char* kProgramTitle = "Tilvaron";
constexpr const char* kDisplayName = "Tilvaron";
// The media libraries' lines at "Error" and above reach standard error.
constexpr int kMediaLogPosition = 3;
// How long a new run asked through the control API waits for the answer to leave.
constexpr int kApiNewRunDelayMs = 200;

// Lines come from the main thread, and from the signal watcher when the main
// thread is stuck.
std::mutex& printMutex()
{
    static std::mutex m;
    return m;
}

void writeLine(std::FILE* stream, const std::string& text)
{
    std::lock_guard lock(printMutex());
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
}

using platform::signalName;

// A reload asked `how` ("on SIGHUP", "through the control API"): the profile
// as it is on disk now. A profile that cannot be read, or that the check
// refuses, leaves the running wall as it is (and is the error returned);
// what needs a new run calls `newRun`.
Status reloadProfile(TDM& dm, RunnerOutput& output, const std::string& how, const std::function<void()>& newRun)
{
    if (dm.Ini.FileName().empty()) {
        output.line("Reloading " + how + ": no run is going, the profile starts anew");
        newRun();
        return {};
    }
    auto refuse = [&](const std::string& why) -> Status {
        output.line("Reload " + how + " refused, the wall runs on: " + why);
        return fail(why);
    };
    std::error_code ec;
    if (!std::filesystem::is_regular_file(dm.Ini.FileName(), ec))
        return refuse("no profile file " + dm.Ini.FileName());
    auto next = TMemIniFile::Open(dm.Ini.FileName());
    if (!next)
        return refuse(next.error());
    for (const ProfileFinding& f : checkProfile(next.value(), dm.InstanceName))
        if (f.severity == ProfileFinding::Severity::Error)
            return refuse(f.text + " (tilvaron-run --check lists every finding)");
    if (decideReload(dm.Ini, next.value()) == ReloadAction::Refresh) {
        dm.RefreshSettings();
        output.line("Reloaded the profile " + how + ": the next rotation takes its sources, titles and timing");
        return {};
    }
    output.line("Reloading the profile " + how + ": it needs a new run");
    newRun();
    return {};
}

// --check: every finding on standard output, the count last.
int checkProfileFile(const std::string& profile, const std::string& instance)
{
    auto image = TMemIniFile::Open(profile);
    if (!image) {
        std::fprintf(stderr, "tilvaron-run: the profile %s cannot be read: %s\n", profile.c_str(),
                     image.error().c_str());
        return kExitConfig;
    }
    const auto findings = checkProfile(image.value(), instance);
    int errors = 0;
    for (const ProfileFinding& f : findings) {
        const bool isError = f.severity == ProfileFinding::Severity::Error;
        errors += isError ? 1 : 0;
        std::printf("%s: %s: %s\n", profile.c_str(), isError ? "error" : "warning", f.text.c_str());
    }
    const auto warnings = static_cast<int>(findings.size()) - errors;
    std::printf("%s: %d error%s, %d warning%s\n", profile.c_str(), errors, errors == 1 ? "" : "s", warnings,
                warnings == 1 ? "" : "s");
    return errors > 0 ? kExitConfig : 0;
}

void refuseCommandLine(const std::string& error)
{
    std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kProgramName, error.c_str(),
                 headlessUsageLine(), kProgramName);
}

} // namespace

const char* headlessUsageLine()
{
    return "Usage: tilvaron-run [--no-restart] [--monitor ADDR:PORT] PROFILE [INSTANCE]\n"
           "       tilvaron-run --check PROFILE [INSTANCE]\n";
}

const char* headlessUsage()
{
    return "Usage: tilvaron-run [--no-restart] [--monitor ADDR:PORT] PROFILE [INSTANCE]\n"
           "       tilvaron-run --check PROFILE [INSTANCE]\n"
           "Runs the mosaic of a profile without a window, for servers and services.\n"
           "\n"
           "  PROFILE           path of the profile file (.ini)\n"
           "  INSTANCE          instance name (letters, digits, underscores): keeps the\n"
           "                    channels, mailboxes, lock and recordings of walls on one\n"
           "                    machine apart; \"MFile\" + INSTANCE + the player index must\n"
           "                    fit 8 characters\n"
           "      --no-restart  a stalled or failed output ends the run with exit code 4\n"
           "                    instead of starting it again in place (for a service\n"
           "                    manager that restarts it)\n"
           "      --monitor ADDR:PORT\n"
           "                    serve the wall's page, its control API, /metrics and\n"
           "                    /status at ADDR:PORT (PORT alone:\n"
           "                    127.0.0.1), in place of the profile's Monitor Listen\n"
           "      --check       read the profile as a start would, list every unknown\n"
           "                    section or key and every value its key does not take,\n"
           "                    and exit (0: none found, 78: errors); nothing starts\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "\n"
           "Status lines go to standard output, the media libraries' errors to standard\n"
           "error, and the run's events to the system log. SIGHUP reloads the profile:\n"
           "the sources, titles and rotation are taken at the next rotation, anything\n"
           "else starts the run again in place (same process).\n"
           "\n"
           "Exit status:\n"
           "   0  the encoder's input ended, or stopped by SIGTERM, SIGINT or SIGQUIT;\n"
           "      --check: the profile has no errors\n"
           "   2  a command line that cannot be used\n"
           "   4  a failure at run time (a stalled or failed output, a main source\n"
           "      that never opened, a port in use, the instance already running)\n"
           "  78  a profile that cannot be used (missing, unreadable, invalid);\n"
           "      --check: the profile has errors\n";
}

bool parseHeadlessArguments(const std::vector<std::string>& args, HeadlessOptions& o, std::string& error)
{
    std::vector<std::string> plain;
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (options && a == "--") {
            options = false;
        } else if (options && a == "--monitor") {
            if (i + 1 >= args.size())
                return error = "--monitor needs ADDR:PORT", false;
            o.monitor = args[++i];
            if (auto where = parseListenAddress(o.monitor); !where)
                return error = "--monitor " + where.error(), false;
        } else if (options && a == "--check") {
            o.check = true;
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

namespace {
// The signals the runner takes over: a stop, or (SIGHUP) a reload.
const std::vector<int> kRunnerSignals{SIGTERM, SIGINT, SIGHUP, SIGQUIT};
} // namespace

int runHeadless(int argc, char** argv)
{
    // Held until the handlers are installed: a stop that comes during the
    // start-up (a restart in place, say) is then carried out, not fatal.
    sigset_t held;
    sigemptyset(&held);
    for (int sig : kRunnerSignals)
        sigaddset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, nullptr);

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
    const std::string profile = std::filesystem::absolute(options.profile, ec).string();
    if (!std::filesystem::is_regular_file(profile, ec)) {
        std::fprintf(stderr, "tilvaron-run: no profile file %s\n", profile.c_str());
        return kExitConfig;
    }
    if (options.check)
        return checkProfileFile(profile, options.instance);

    InitCommonHelpers(options.instance, false);

    platform::InstanceLock lock;
    const std::string title = std::string(kProgramTitle) + options.instance;
    auto got = lock.acquire(title);
    if (!got) {
        std::fprintf(stderr, "tilvaron-run: the single-instance lock cannot be taken: %s\n", got.error().c_str());
        return kExitStopped;
    }
    if (!got.value()) {
        std::fprintf(stderr, "tilvaron-run: the instance \"%s\" is already running\n", options.instance.c_str());
        return kExitStopped;
    }

    TDM dm;
    dm.InstanceName = options.instance;
    dm.AutoStart = options.restart;
    // A restart (the watchdog's, or a reload that needs a new run) starts
    // this program's image again in this process, with the same arguments.
    dm.RestartInPlace = true;
    const std::string program = platform::programFile();
    const std::string programName = argc > 0 ? argv[0] : kProgramName;
    dm.MonitorListen = options.monitor;
    dm.OnReleaseForSuccessor = [&lock] { lock.release(); };
    // The process ends without running destructors, so what names this
    // instance in the private folder goes first: the engine's mailbox (the
    // instance lock makes the name ours) and the lock's file.
    const std::string engineMailBox = platform::DatagramMailbox::address(TDM::engineMailBox(options.instance));
    const auto endRun = [&lock, engineMailBox](int code) {
        struct stat st {};
        if (lock.held() && ::lstat(engineMailBox.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) &&
            st.st_uid == ::geteuid())
            ::unlink(engineMailBox.c_str());
        lock.release();
        platform::endProcess(code);
    };
    // Everything the run says reaches this thread through the bridge, and
    // from here the terminal, the log file or the journal and the service
    // manager.
    const platform::ServiceNotify service;
    RunnerStreams streams;
    streams.out = [](const std::string& text) { writeLine(stdout, text); };
    streams.err = [](const std::string& text) { writeLine(stderr, text); };
    streams.journal = platform::isJournalStream(STDOUT_FILENO) && platform::isJournalStream(STDERR_FILENO);
    RunnerOutput output(std::move(streams), &service);
    // The control API's reload is SIGHUP's; a new run waits a moment so that
    // the answer reaches the client before the endpoint goes.
    dm.OnReloadAsked = [&dm, &output, &app] {
        return reloadProfile(dm, output, "through the control API",
                             [&dm, &app] { QTimer::singleShot(kApiNewRunDelayMs, &app, [&dm] { dm.ReRunMosaic(); }); });
    };
    QObject::connect(&dm.Bridge(), &EngineBridge::statusText, &app,
                     [&output](const QString& text) { output.status(text.toStdString()); });
    QObject::connect(&dm.Bridge(), &EngineBridge::progress, &app,
                     [&output](const ProgressSnapshot& progress) { output.progress(progress); });
    QObject::connect(&dm.Bridge(), &EngineBridge::logLines, &app, [&output](const QVector<MediaLogLine>& lines) {
        for (const MediaLogLine& line : lines)
            output.mediaLine(line);
    });
    media::installMediaLog([&dm](int level, const std::string& line) { dm.Bridge().postLogLine(level, line); });
    media::setMediaLogPosition(kMediaLogPosition);
    // A stop signal taken on another thread while the main thread restarts
    // would be lost with the old image: the restart looks at it last.
    std::atomic<int> stopAsked{0};
    const auto startAgain = [&program, &programName, &args, &output, &stopAsked, &held, &endRun] {
        ::pthread_sigmask(SIG_BLOCK, &held, nullptr);
        if (const int sig = stopAsked.load(); sig != 0) {
            output.line("Stopped by " + signalName(sig) + " (exit code " + std::to_string(kExitRequestedStop) + ")");
            endRun(kExitRequestedStop);
        }
        const std::string failed = platform::replaceProcess(program, programName, args, kRunnerSignals);
        output.line("The restart failed: " + failed);
        endRun(kExitStopped);
    };
    dm.OnRunEnded = [&app, &output, startAgain, endRun](const RunEnd& end) {
        output.ended(end);
        if (end.restartInPlace) {
            startAgain();
            return;
        }
        QTimer::singleShot(end.lingerMs, &app, [code = end.exitCode, endRun] { endRun(code); });
    };

    TerminationSignals::Handlers handlers;
    handlers.caught = kRunnerSignals;
    // A stop or a reload must not wait for a source that never answers.
    handlers.onReceived = [&dm, &stopAsked](int sig) {
        if (sig != SIGHUP)
            stopAsked = sig;
        dm.InterruptOpen();
    };
    handlers.onSignal = [&dm, &output](int sig) {
        if (sig == SIGHUP) {
            (void)reloadProfile(dm, output, "on SIGHUP", [&dm] { dm.ReRunMosaic(); });
            return;
        }
        if (dm.Ended())
            return; // the stop has ended the run already
        output.line("Stopping on " + signalName(sig));
        dm.EndRun(kExitRequestedStop, "Stopped by " + signalName(sig));
    };
    // The main thread did not come to it: stop without it, leaving nothing;
    // a reload then is a new start in place.
    handlers.onOwnerStuck = [&output, &service, startAgain, endRun](int sig) {
        const std::string busy = " on " + signalName(sig) + " (the main thread is busy)";
        if (sig == SIGHUP) {
            service.reloading();
            output.line("Restarting in place" + busy);
            EmergencyStop::instance().execute();
            startAgain();
        }
        service.stopping();
        output.line("Stopping" + busy);
        EmergencyStop::instance().execute();
        endRun(kExitRequestedStop);
    };
    auto installed = TerminationSignals::install(std::move(handlers));
    if (!installed)
        std::fprintf(stderr, "tilvaron-run: %s\n", installed.error().c_str());

    QTimer::singleShot(0, &app, [&] {
        output.line("Profile " + profile + (options.instance.empty() ? "" : ", instance " + options.instance));
        // What the check finds is said once; the start itself refuses only
        // what cannot run.
        if (auto image = TMemIniFile::Open(profile))
            for (const ProfileFinding& f : checkProfile(image.value(), options.instance))
                output.line("Profile check: " + f.text);
        const bool started = dm.Init(profile, kDisplayName);
        dm.Bridge().flush(); // Init's own status lines first
        if (started) {
            output.line("Output " + dm.OutPutURL);
            output.started();
            return;
        }
        if (dm.Ended())
            return; // the run's end was reported (a port in use)
        // A stop interrupted the start: it is the stop that ends the run.
        if (const int sig = stopAsked.load(); sig != 0) {
            dm.EndRun(kExitRequestedStop, "Stopped by " + signalName(sig));
            return;
        }
        const std::string why = dm.LastError().empty() ? dm.FFEncoder.LastErrMsg() : dm.LastError();
        if (dm.ProfileRefused()) {
            // A new start would meet the same profile.
            dm.EndRun(kExitConfig, "The profile cannot be used: " + why);
            return;
        }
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
