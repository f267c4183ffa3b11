/*
 * Runs the Player process. It builds the argument list, names the event source, and answers
 * `--help`, `--version` or any other leading option before anything else is set up. Otherwise it
 * ties the process to its parent, creates the Qt application, and sets number format, media
 * library path and media library log level. It then hands the arguments to TDMPlayer. An exit code
 * from DataModuleCreate ends the process through the data module's ExitProcess; otherwise the
 * event loop runs until the data module ends the process.
 */
#include "player/TfPlayer.h"

#include "common/CommandLine.h"
#include "common/LibAVPath.h"
#include "common/NumberText.h"
#include "media/LibAV.h"
#include "platform/Process.h"
#include "player/TDMPlayer.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace tv {

namespace {

constexpr const char* kProgramName = "Player";

} // namespace

const char* TfPlayer::UsageLine()
{
    // The same text opens Usage(), so a change here must be made there too.
    return "Usage: Player INDEX 'URL' CHANNEL HAS_AUDIO WIDTH HEIGHT 'TITLE' 'FONT' SIZE COLOUR POSITION OFFSET "
           "TRANSPARENT BOX_COLOUR BOX_OPACITY\n";
}

const char* TfPlayer::Usage()
{
    return "Usage: Player INDEX 'URL' CHANNEL HAS_AUDIO WIDTH HEIGHT 'TITLE' 'FONT' SIZE COLOUR POSITION OFFSET "
           "TRANSPARENT BOX_COLOUR BOX_OPACITY\n"
           "Decodes one source for one cell of a mosaic and hands its pictures and sound\n"
           "to the engine in shared memory. The engine (tilvaron-run, Tilvaron) starts\n"
           "one Player per cell; it is not meant to be started by hand.\n"
           "\n"
           "  INDEX             player index, 0 or more\n"
           "  'URL'             the source: any URL or file the media libraries open\n"
           "  CHANNEL           frame channel made by the engine, also the mailbox\n"
           "  HAS_AUDIO         -1 to deliver the sound, 0 not to\n"
           "  WIDTH HEIGHT      picture size in pixels\n"
           "  'TITLE'           title drawn over the picture\n"
           "  'FONT'            title font (a .ttf base name or an installed font's name)\n"
           "  SIZE              size index 0-99: the font is 4 x SIZE + 8 pixels\n"
           "  COLOUR            title colour, 0xRRGGBB\n"
           "  POSITION          0 top left, 1 bottom left, 2 top middle, 3 bottom middle,\n"
           "                    4 top right, 5 bottom right, 6 centre\n"
           "  OFFSET            distance from the edges, 0-10\n"
           "  TRANSPARENT       1: no box behind the title\n"
           "  BOX_COLOUR        box colour, 0xRRGGBB\n"
           "  BOX_OPACITY       box opacity in tenths, 0-10\n"
           "  -h, --help        print this help and exit\n"
           "  -V, --version     print the version and exit\n"
           "\n"
           "Quoted arguments are given with their single quotes; a space inside an\n"
           "argument is written %20. Messages go to the system log and standard error\n"
           "under TilvaronPlayer; TILVARON_PLAYER_AVLOG=16 adds the media libraries'\n"
           "errors.\n"
           "\n"
           "Exit status: 2 for an option it does not know; 4 for arguments out of\n"
           "range, a channel that does not exist, or the end of the Player.\n";
}

int TfPlayer::Exec(int argc, char** argv)
{
    // The program name is skipped, so a full command line of 16 entries gives the 15 arguments;
    // with argc 0 the list is simply empty.
    const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Every entry of the Player, also those of the channels it uses.
    setEventSourceName(TDMPlayer::kEventSource);

    // An option in place of the index: the Player was started by hand.
    if (!args.empty() && isOptionArgument(args[0])) {
        if (args[0] == "--help" || args[0] == "-h") {
            std::fputs(Usage(), stdout);
            return 0;
        }
        if (args[0] == "--version" || args[0] == "-V") {
            std::fputs(versionText(kProgramName).c_str(), stdout);
            return 0;
        }
        // UsageLine ends in a newline, so the "Try" hint starts on its own line.
        std::fprintf(stderr, "%s: unknown option '%s'\n%sTry '%s --help' for more information.\n", kProgramName,
                     args[0].c_str(), UsageLine(), kProgramName);
        return kExitUsage;
    }

    // A Player never outlives the engine that started it.
    platform::Process::dieWithParent(SIGKILL, TDMPlayer::kExitCode);

    // Created before the data module, whose timer, component events and mailbox messages all run
    // on this event loop.
    QCoreApplication app(argc, argv);
    SetFixedNumberFormat();
    SetLibAVPath(GetLibAVPath());

    // Without the variable, or with a value that is not a number, the media libraries stay silent;
    // TILVARON_PLAYER_AVLOG=16 sets level 16.
    int logLevel = AV_LOG_QUIET;
    if (const char* level = std::getenv(kLogLevelVariable)) {
        if (auto v = parseIntegerText(level))
            logLevel = *v;
    }
    av_log_set_level(logLevel);

    TDMPlayer dataModule;
    if (std::optional<int> exitCode = dataModule.DataModuleCreate(args)) {
        // The default ExitProcess does not come back; the return only matters when tests replace
        // it.
        dataModule.ExitProcess(*exitCode);
        return *exitCode;
    }
    // Returns only if the loop ends on its own, not through the data module's exit.
    return app.exec();
}

} // namespace tv
