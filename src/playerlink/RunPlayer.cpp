/*
 * Starts one Player process from a PlayerLaunch. The URL on the command line has its credentials
 * removed; when that changes it, the whole URL goes into the child's environment as
 * kSourceUrlVariable instead. The arguments are then encoded, the program path comes from the
 * install layout, and the process is spawned at a lower priority. The long-form overload only
 * copies its parameters into a PlayerLaunch.
 */
#include "playerlink/RunPlayer.h"

#include "common/UrlText.h"
#include "platform/InstallLayout.h"
#include "platform/SpawnProcess.h"

#include <cstring>

namespace tv {

Result<pid_t> RunPlayer(const PlayerLaunch& launch)
{
    platform::SpawnOptions options;
    // Composition and encoding come first: a Player that finds too little
    // time decodes less, the wall keeps its pace.
    options.lowerPriority = kPlayerPriorityBelowEngine;
    // Only the copy loses its credentials; launch.url still holds them for the environment entry.
    PlayerLaunch shown = launch;
    shown.url = urlWithoutCredentials(launch.url);
    // An unchanged URL adds no variable, and the Player keeps the command-line URL.
    if (shown.url != launch.url)
        options.environment.push_back(std::string(kSourceUrlVariable) + "=" + launch.url);
    Result<std::vector<std::string>> args = EncodePlayerArguments(shown);
    if (!args)
        return fail(args.error());
    const std::string program = platform::InstallLayout::current().playerProgram();
    const pid_t pid = platform::spawnProcess(program, args.value(), options);
    // A negative result carries the negated error number, hence strerror(-pid).
    if (pid < 0)
        return fail("cannot start " + program + ": " + std::strerror(-pid));
    return pid;
}

Result<pid_t> RunPlayer(std::int32_t index, const std::string& url, const std::string& channelName, bool hasAudio,
                        std::int32_t width, std::int32_t height, const std::string& title, const std::string& font,
                        const std::string& size, const std::string& colour, const std::string& position,
                        const std::string& offset, const std::string& transparent, const std::string& backColour,
                        const std::string& alpha, std::int32_t lightDecoding)
{
    PlayerLaunch l;
    l.index = index;
    l.url = url;
    l.channelName = channelName;
    l.hasAudio = hasAudio;
    l.width = width;
    l.height = height;
    l.title = title;
    l.font = font;
    l.size = size;
    l.colour = colour;
    l.position = position;
    l.offset = offset;
    l.transparent = transparent;
    l.backColour = backColour;
    l.alpha = alpha;
    l.lightDecoding = lightDecoding;
    return RunPlayer(l);
}

} // namespace tv
