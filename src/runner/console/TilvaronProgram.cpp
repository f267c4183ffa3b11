#include "runner/console/TilvaronProgram.h"

#include "common/CommandLine.h"
#include "common/CommonInit.h"
#include "common/InstanceKey.h"
#include "console/ConsoleIcon.h"
#include "console/ConsoleRules.h"
#include "console/TDMConsoleEngine.h"
#include "console/Tfmosaic.h"
#include "widgets/OperatorBoxes.h"
#include "designer/TfDesigner.h"
#include "runner/console/TDMDesignerEngine.h"
#include "engine/EmergencyStop.h"
#include "engine/RunEnd.h"
#include "engine/TDM.h"
#include "runner/TerminationSignals.h"
#include "platform/EndProcess.h"
#include "platform/InstanceLock.h"

#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>

namespace tv {

namespace {

constexpr const char* kProgramName = "Tilvaron";

// Whether a box can be shown before start-up: the desktop has a display
// (Qt's off-screen platforms show a box nobody could close).
bool displayAvailable()
{
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    if (platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal")))
        return false;
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

// A refusal before start-up, in a box as well as on standard error: a
// console started from a desktop launcher has nobody reading the latter.
// Boxes answered by a script need no display.
void showRefusal(int argc, char** argv, const std::string& error)
{
    const QString text = QStringLiteral("%1: %2").arg(QLatin1String(kProgramName), QString::fromStdString(error));
    if (qEnvironmentVariableIsSet(OperatorBoxes::kAnswersVariable)) {
        OperatorBoxes::error(nullptr, text);
        return;
    }
    if (!displayAvailable())
        return;
    QApplication app(argc, argv);
    QApplication::setWindowIcon(consoleIcon());
    OperatorBoxes::error(nullptr, text);
}

} // namespace

const char* consoleUsageLine() { return "Usage: Tilvaron [INSTANCE]\n"; }

const char* consoleUsage()
{
    return "Usage: Tilvaron [INSTANCE]\n"
           "The operator's console of the Tilvaron mosaic: lists the profiles of\n"
           "Profiles/ in the current folder, designs, starts and watches them.\n"
           "\n"
           "  INSTANCE          instance name (letters, digits, underscores): keeps\n"
           "                    the window's place, the default profile, AutoStart, the\n"
           "                    channels and the lock of consoles that run side by side\n"
           "                    apart; \"MFile\" + INSTANCE + the player index must fit 8\n"
           "                    characters\n"
           "      --help        print this help and exit\n"
           "      --version     print the version and exit\n"
           "\n"
           "Exit status: 0 when the encoder's input ended, for a second console of the\n"
           "same instance and for a stop by SIGTERM, SIGINT, SIGHUP or SIGQUIT; 2 for an\n"
           "instance name that cannot be used; 4 for every other end (Exit, a restart,\n"
           "a failure).\n";
}

int runTilvaron(int argc, char** argv)
{
    // The only argument: the instance name, checked before anything is made.
    const std::string instance = argc > 1 ? argv[1] : "";
    if (instance == "--help") {
        std::fputs(consoleUsage(), stdout);
        return 0;
    }
    if (instance == "--version") {
        std::fputs(versionText(kProgramName).c_str(), stdout);
        return 0;
    }
    if (!isValidInstanceName(instance)) {
        const std::string error =
            isOptionArgument(instance) ? "unknown option '" + instance + "'" : instanceNameError(instance);
        std::fprintf(stderr, "%s: %s\n%sTry '%s --help' for more information.\n", kProgramName, error.c_str(),
                     consoleUsageLine(), kProgramName);
        std::fflush(stderr);
        showRefusal(argc, argv, error);
        return kExitBadInstanceName;
    }

    QApplication app(argc, argv);
    // Closing the main window hides it; the program ends only by ending itself.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(consoleIcon());
    InitCommonHelpers(instance, true);

    TDM dm;
    dm.InstanceName = instance;
    platform::InstanceLock lock;
    dm.OnReleaseForSuccessor = [&lock] { lock.release(); };

    ConsoleOptions options;
    options.instanceName = instance;
    options.programTitle = programBaseName();
    options.acquireInstance = [&lock](const std::string& title) {
        auto got = lock.acquire(title);
        if (!got)
            std::fprintf(stderr, "Tilvaron: the single-instance lock cannot be taken: %s\n", got.error().c_str());
        return got && got.value();
    };
    options.endProcess = [](int code) { platform::endProcess(code); };
    // New and Edit open the designer, which is made once the main window
    // has passed its single-instance check.
    std::unique_ptr<TfDesigner> designer;
    options.openDesigner = [&designer](const QString& profile, bool isRunning) {
        return designer && designer->DoActive(profile, isRunning);
    };
    TDMConsoleEngine consoleEngine(dm);
    Tfmosaic window(consoleEngine, std::move(options));
    if (!window.accepted())
        return 0;
    // Hidden until New or Edit.
    designer = std::make_unique<TfDesigner>(std::make_unique<TDMDesignerEngine>(dm), DesignerFolders::standard());

    TerminationSignals::Handlers stop;
    // A stop must not wait for a source that never answers.
    stop.onReceived = [&dm](int) { dm.InterruptOpen(); };
    stop.onSignal = [&window](int sig) { window.stopBySignal(sig); };
    // A closed terminal or a quit key ends the console as orderly as SIGTERM.
    stop.caught = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
    // The main thread did not come to it: end without it, leaving nothing.
    stop.onOwnerStuck = [](int) {
        EmergencyStop::instance().execute();
        platform::endProcess(kExitRequestedStop);
    };
    auto stopSignals = TerminationSignals::install(std::move(stop));
    if (!stopSignals)
        std::fprintf(stderr, "Tilvaron: %s\n", stopSignals.error().c_str());

    window.show();
    return app.exec();
}

} // namespace tv
