#include "engine/MosaicRestart.h"

#include "platform/SpawnProcess.h"

#include <cstring>

namespace tv {

Result<pid_t> spawnSuccessor(const std::string& program, const std::vector<std::string>& arguments)
{
    // The successor outlives this process and must not be stopped by a signal
    // to our process group.
    const pid_t pid = platform::spawnProcess(program, arguments,
                                             {.dieWithThisProcess = false, .newProcessGroup = true});
    if (pid < 0)
        return fail("cannot start " + program + ": " + std::strerror(-pid));
    return pid;
}

Result<pid_t> ReRunMosaic(const RestartPlan& plan)
{
    if (plan.stopAll)
        plan.stopAll();
    // The successor checks the single-instance lock as soon as it starts; if
    // this process still held it then, the successor would give up and leave
    // the mosaic off air.
    if (plan.releaseForSuccessor)
        plan.releaseForSuccessor();
    return spawnSuccessor(plan.program, plan.arguments);
}

} // namespace tv
