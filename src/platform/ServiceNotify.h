#pragma once
// ServiceNotify: what a program run by systemd as a Type=notify service
// tells its manager, through sd_notify(3): that it is ready, a short status
// for "systemctl status", a watchdog keep-alive, that it reloads, and that it is stopping.
// Outside systemd (no NOTIFY_SOCKET) every call does nothing. The watchdog
// keep-alive is sent only when the unit has a watchdog for this process
// (WatchdogSec=, seen in WATCHDOG_USEC/WATCHDOG_PID). Any thread; a message
// that cannot be sent is dropped (the manager's own timeouts then act).

#include <chrono>
#include <string>

namespace tv::platform {

class ServiceNotify {
public:
    // Reads the environment once; the variables stay set for child
    // processes (a Player sends nothing).
    ServiceNotify();

    // A manager listens (NOTIFY_SOCKET is set).
    bool active() const { return active_; }
    // The manager's watchdog interval (zero: no watchdog).
    std::chrono::microseconds watchdogInterval() const { return watchdog_; }

    void ready() const;
    void status(const std::string& text) const;
    void watchdog() const;
    void stopping() const;
    // The service reloads (a restart in place, a reload by SIGHUP): the
    // manager waits for the next ready().
    void reloading() const;

private:
    void send(const std::string& message) const;

    bool active_ = false;
    std::chrono::microseconds watchdog_{0};
};

} // namespace tv::platform
