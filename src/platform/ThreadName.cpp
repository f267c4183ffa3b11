#include "platform/ThreadName.h"

#include <cstring>
#include <pthread.h>

namespace tv::platform {

void setCurrentThreadName(const char* name)
{
    char cut[kMaxThreadName + 1] = {};
    std::strncpy(cut, name, kMaxThreadName);
    pthread_setname_np(pthread_self(), cut); // a refusal only leaves the old name
}

} // namespace tv::platform
