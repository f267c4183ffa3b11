#pragma once
// Test support: a service manager's notification socket, as systemd gives a
// Type=notify service in NOTIFY_SOCKET: a datagram socket in a temporary
// folder that collects what the service sends ("READY=1", "WATCHDOG=1",
// ...). Header-only; one thread.

#include "support/TempFolder.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace tv::test {

class NotifySocket {
public:
    NotifySocket() : dir_("tv-notify")
    {
        path_ = dir_.file("notify");
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path_.c_str());
        bound_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~NotifySocket() { ::close(fd_); }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool bound() const { return bound_; }
    // The value for NOTIFY_SOCKET.
    const std::string& path() const { return path_; }

    // The next message, or "" when none came within `wait`.
    std::string next(std::chrono::milliseconds wait)
    {
        timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buf[4096];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

    // Every message waiting now.
    std::vector<std::string> received()
    {
        std::vector<std::string> all;
        for (std::string m = next(std::chrono::milliseconds(200)); !m.empty(); m = next(std::chrono::milliseconds(200)))
            all.push_back(m);
        return all;
    }

private:
    TempFolder dir_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

} // namespace tv::test
