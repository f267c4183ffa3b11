#include "platform/Priority.h"

#include <sys/resource.h>

namespace tv::platform {

bool raisePriority(int nice)
{
    // On Linux PRIO_PROCESS with 0 names the calling thread.
    return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
}

} // namespace tv::platform
