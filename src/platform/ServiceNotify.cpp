#include "platform/ServiceNotify.h"

#include <systemd/sd-daemon.h>

#include <cstdint>
#include <cstdlib>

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

} // namespace tv::platform
