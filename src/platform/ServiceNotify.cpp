/*
 * Tells a systemd manager of readiness, status, the watchdog keep-alive, reloading and stopping
 * through sd_notify, and does nothing when NOTIFY_SOCKET is unset or empty. The constructor reads
 * the environment once; each message then goes through send, which drops it unless a manager
 * listens.
 */
#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace tv::platform {

ServiceNotify::ServiceNotify()
{
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket && *socket;
    std::uint64_t usec = 0;
    if (active_ && sd_watchdog_enabled(0, &usec) > 0)
        watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotify::send(const std::string& message) const
{
    if (active_)
        (void)sd_notify(0, message.c_str());
}

void ServiceNotify::ready() const { send("READY=1"); }

void ServiceNotify::status(const std::string& text) const
{
    // One line: the manager takes the message apart at line ends.
    std::string line = text.substr(0, text.find('\n'));
    send("STATUS=" + line);
}

void ServiceNotify::watchdog() const
{
    if (watchdog_.count() > 0)
        send("WATCHDOG=1");
}

void ServiceNotify::stopping() const { send("STOPPING=1"); }

void ServiceNotify::reloading() const
{
    // Newer managers want the time of the request with it.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // CLOCK_MONOTONIC in microseconds: 12 s and 500000 ns give 12000500.
    const std::uint64_t usec = std::uint64_t(now.tv_sec) * 1000000u + std::uint64_t(now.tv_nsec) / 1000u;
    send("RELOADING=1\nMONOTONIC_USEC=" + std::to_string(usec));
}

} // namespace tv::platform
