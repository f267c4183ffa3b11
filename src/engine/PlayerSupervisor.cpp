/*
 * Runs the player pool as a small state machine: each slot is running (pid above 0), waiting for a
 * due start (pid 0, dueAt set) or idle, and replaced processes wait in a separate list until they
 * are reaped. start and ChangePlayer set a slot up, and poll drives every timed step: reaping,
 * restarts, successors and killing processes that overstayed. stopAll ends it all for good. Every
 * public method takes the one mutex, and the Locked helpers expect it held. Times are milliseconds
 * on the caller's clock, passed in rather than read here.
 */
#include "engine/PlayerSupervisor.h"

#include <algorithm>

namespace tv {

PlayerSupervisor::PlayerSupervisor(PlayerSupervisorHost& host, ChildProcessOps& ops,
                                   int players)
    : host_(host), ops_(ops), slots_(static_cast<size_t>(std::max(players, 0)))
{
}

PlayerSupervisor::~PlayerSupervisor()
{
    // Destroying the supervisor kills and reaps any process still known, unless stopAll already
    // did.
    stopAll();
}

pid_t PlayerSupervisor::start(int player, int source, int64_t now)
{
    std::lock_guard guard(lock_);
    // Returns 0 when stopped or for a player out of range; it also returns 0 when the start
    // failed, and in that case a restart is already scheduled.
    if (stopped_ || player < 0 || player >= players())
        return 0;
    slots_[player].source = source;
    startLocked(player, now);
    return slots_[player].pid;
}

void PlayerSupervisor::ChangePlayer(int player, int source, int64_t now)
{
    std::lock_guard guard(lock_);
    if (stopped_ || player < 0 || player >= players())
        return;
    Slot& s = slots_[player];
    // "Close" is sent even when no process is current, for example while a restart is pending.
    host_.sendClose(player);
    if (s.pid > 0) {
        // The old process stays known until it is reaped, and poll kills it if it has not ended by
        // now + 5000.
        retired_.push_back({s.pid, now + kCloseGraceMs, false});
        s.pid = 0;
    }
    // A change that comes while an earlier one is still waiting simply
    // takes its place: only the latest source is started.
    s.source = source;
    s.dueAt = now + kCloseWaitMs;
    // Cleared so that the successor's start is not counted as a restart, and a later quick end
    // starts the back-off again at 1 s.
    s.isRestart = false;
    s.backoffMs = 0;
}

void PlayerSupervisor::startLocked(int player, int64_t now)
{
    Slot& s = slots_[player];
    s.dueAt = -1;
    // startedAt is set even when the start fails, and scheduleRestartLocked measures the run from
    // it.
    s.startedAt = now;
    s.pid = host_.startPlayer(player, s.source);
    if (s.pid <= 0) {
        s.pid = 0;
        scheduleRestartLocked(player, now, -1);
    }
}

void PlayerSupervisor::scheduleRestartLocked(int player, int64_t now, int waitStatus)
{
    Slot& s = slots_[player];
    // A process started as a restart that ends within 30 s doubles the delay: 1000, 2000, 4000,
    // 8000, 16000, then 30000 (not 32000) from there on. A first end, an end after a run of 30 s
    // or more, or an end after ChangePlayer starts again at 1000.
    const bool quick = s.isRestart && now - s.startedAt < kHealthyRunMs;
    if (quick && s.backoffMs > 0)
        s.backoffMs = std::min(s.backoffMs * 2, kRestartMaxMs);
    else
        s.backoffMs = kRestartFirstMs;
    s.dueAt = now + s.backoffMs;
    s.isRestart = true;
    // A wait status of -1 comes only from a start that failed in startLocked.
    host_.playerEnded(player, waitStatus, s.backoffMs);
}

void PlayerSupervisor::poll(int64_t now)
{
    std::lock_guard guard(lock_);
    if (stopped_)
        return;

    // A retired process is dropped once it is reaped; one that outlives killAt is killed once and
    // kept until a later poll reaps it.
    std::erase_if(retired_, [&](Retired& r) {
        if (ops_.reapIfEnded(r.pid))
            return true;
        if (!r.killed && now >= r.killAt) {
            ops_.kill(r.pid); // ignored "Close": it would fight its successor
            r.killed = true;
        }
        return false;
    });

    for (int p = 0; p < players(); ++p) {
        Slot& s = slots_[p];
        if (s.pid > 0) {
            // A restart scheduled here is at least 1000 ms away, so the due-start test below does
            // not fire in the same poll.
            if (auto status = ops_.reapIfEnded(s.pid)) {
                s.pid = 0;
                scheduleRestartLocked(p, now, *status);
            }
        }
        if (s.pid <= 0 && s.dueAt >= 0 && now >= s.dueAt) {
            // Only restarts are counted; the successor started after ChangePlayer is not.
            if (s.isRestart)
                ++s.restarts;
            startLocked(p, now);
        }
    }
}

void PlayerSupervisor::stopAll()
{
    std::lock_guard guard(lock_);
    if (stopped_)
        return;
    // Set first, so poll, start and ChangePlayer do nothing from now on, even when the main thread
    // calls them after a stop from another thread.
    stopped_ = true;
    for (Slot& s : slots_) {
        if (s.pid > 0)
            ops_.killAndReap(s.pid);
        s.pid = 0;
        s.dueAt = -1;
    }
    for (const Retired& r : retired_)
        ops_.killAndReap(r.pid);
    retired_.clear();
}

pid_t PlayerSupervisor::processId(int player) const
{
    std::lock_guard guard(lock_);
    // at() throws std::out_of_range for a player outside the pool, whereas start and ChangePlayer
    // ignore such a player.
    return slots_.at(player).pid;
}

int PlayerSupervisor::source(int player) const
{
    std::lock_guard guard(lock_);
    return slots_.at(player).source;
}

bool PlayerSupervisor::restartPending(int player) const
{
    std::lock_guard guard(lock_);
    const Slot& s = slots_.at(player);
    // Also true while ChangePlayer's successor waits its 200 ms, since that too is a due start
    // with no process.
    return s.pid <= 0 && s.dueAt >= 0;
}

std::uint64_t PlayerSupervisor::restarts(int player) const
{
    std::lock_guard guard(lock_);
    return slots_.at(player).restarts;
}

bool PlayerSupervisor::stopped() const
{
    std::lock_guard guard(lock_);
    return stopped_;
}

std::vector<pid_t> PlayerSupervisor::knownProcesses() const
{
    std::lock_guard guard(lock_);
    std::vector<pid_t> out;
    for (const Slot& s : slots_)
        if (s.pid > 0)
            out.push_back(s.pid);
    for (const Retired& r : retired_)
        out.push_back(r.pid);
    return out;
}

} // namespace tv
