#include "platform/ProcessStats.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace tv::platform {

namespace {

// The machine's boot time (the "btime" line of /proc/stat), seconds since
// the epoch.
std::uint64_t bootTime()
{
    std::ifstream stat("/proc/stat");
    for (std::string line; std::getline(stat, line);)
        if (line.rfind("btime ", 0) == 0)
            return std::stoull(line.substr(6));
    return 0;
}

// Field 22 of /proc/self/stat: the start in clock ticks after boot. The
// command name (field 2) may hold blanks, so counting starts after its ")".
std::uint64_t startTicks()
{
    std::ifstream in("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(in)), {});
    const size_t close = all.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    for (int n = 3; n <= 22 && fields >> field; ++n)
        if (n == 22)
            return std::stoull(field);
    return 0;
}

} // namespace

ProcessStats currentProcessStats()
{
    ProcessStats s;
    const long ticks = ::sysconf(_SC_CLK_TCK);
    static const double started = ticks > 0 ? double(bootTime()) + double(startTicks()) / double(ticks) : 0;
    s.startTimeSeconds = started;

    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (statm >> size >> resident)
        s.residentBytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));

    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(dir))
            s.openFds += e->d_name[0] != '.' ? 1 : 0;
        ::closedir(dir);
        s.openFds -= s.openFds > 0 ? 1 : 0; // the listing's own descriptor
    }
    return s;
}

} // namespace tv::platform
