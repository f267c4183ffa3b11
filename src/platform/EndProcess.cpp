#include "platform/EndProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tv::platform {

void endProcess(int code)
{
    std::fflush(nullptr);
    ::_exit(code);
}

namespace {

// Every descriptor above standard error closes at the exec, whoever opened
// it (a library may not have asked for it).
void closeOnExecAbove2()
{
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0)
        return;
#endif
    DIR* dir = ::opendir("/proc/self/fd");
    if (!dir)
        return;
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd <= 2 || fd == own)
            continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0)
            ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    ::closedir(dir);
}

} // namespace

std::string replaceProcess(const std::string& program, const std::string& name,
                           const std::vector<std::string>& arguments, const std::vector<int>& held)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(name.c_str()));
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    closeOnExecAbove2();
    // The mask survives an exec; handlers go back to their defaults by
    // themselves.
    sigset_t mask;
    sigemptyset(&mask);
    for (int sig : held)
        sigaddset(&mask, sig);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    ::execv(program.c_str(), argv.data());
    return "cannot start " + program + " again: " + std::strerror(errno);
}

} // namespace tv::platform
