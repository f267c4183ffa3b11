#include "platform/EndProcess.h"

#include <cstdio>
#include <unistd.h>

namespace tv::platform {

void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

} // namespace tv::platform
