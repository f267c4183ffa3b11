/*
 * Keeps one mosaic run going on the owner's thread. Four Qt timers call back into this object:
 * TChanger and TGroupChanger are forwarded to the SourceChanger, supervision_ polls the
 * PlayerSupervisor and TLive ticks the LiveWatchdog, while whatever needs the engine goes out
 * through the hooks. The changer and the supervisor exist only from createPool to reset, so each
 * forwarder checks for them. stopped_, set by StopAll and cleared only by reset, keeps every timer
 * from starting again.
 */
#include "engine/RunControl.h"

#include <QTimer>

#include <sys/wait.h>

namespace tv {

RunControl::RunControl(RunControlHooks hooks)
    : hooks_(std::move(hooks)),
      TChanger(std::make_unique<QTimer>()),
      TGroupChanger(std::make_unique<QTimer>()),
      TLive(std::make_unique<QTimer>()),
      supervision_(std::make_unique<QTimer>())
{
    TChanger->setInterval(SourceChanger::kDefaultChangeIntervalSec * 1000);
    TGroupChanger->setInterval(SourceChanger::kGroupTickMs);
    TLive->setInterval(LiveWatchdog::kTickMs);
    supervision_->setInterval(kSupervisionMs);
    // Each timer is its own connection's context and is owned by this object, so no callback can
    // run after the object is gone.
    QObject::connect(TChanger.get(), &QTimer::timeout, TChanger.get(), [this] { TChangerTimer(); });
    QObject::connect(TGroupChanger.get(), &QTimer::timeout, TGroupChanger.get(),
                     [this] { TGroupChangerTimer(); });
    QObject::connect(TLive.get(), &QTimer::timeout, TLive.get(), [this] { TLiveTimer(); });
    QObject::connect(supervision_.get(), &QTimer::timeout, supervision_.get(), [this] {
        // The poll may restart or reap players, so the pid list is published after every poll.
        if (supervisor_) {
            supervisor_->poll(SourceChanger::nowMs());
            publishProcesses();
        }
    });
}

RunControl::~RunControl()
{
    StopAll();
}

void RunControl::publishProcesses()
{
    if (hooks_.processesChanged && supervisor_)
        hooks_.processesChanged(supervisor_->knownProcesses());
}

void RunControl::startWatchdog()
{
    // The watchdog is refilled, then one tick runs at once; that tick starts TLive as it ends,
    // which is how TLive gets going.
    watchdog_.reset();
    TLiveTimer();
}

void RunControl::createPool(int players, int sources)
{
    // After StopAll, or while a pool exists, the call is ignored: one pool per run, and none
    // between a stop and reset.
    if (stopped_ || supervisor_)
        return;
    changer_ = std::make_unique<SourceChanger>(*this, players, sources);
    // processes_ is declared before supervisor_, so it is destroyed after the supervisor it is
    // given to.
    supervisor_ = std::make_unique<PlayerSupervisor>(*this, processes_, players);
    supervision_->start();
}

int RunControl::initialSource(int player) const
{
    return changer_ ? changer_->initialSource(player) : 1;
}

pid_t RunControl::startInitialPlayer(int player, int source)
{
    if (!supervisor_)
        return 0;
    const pid_t pid = supervisor_->start(player, source, SourceChanger::nowMs());
    publishProcesses();
    return pid;
}

void RunControl::startRotation(int changeIntervalSec, int changeMode)
{
    if (!changer_)
        return;
    // The changer's own source count is passed back, so only the interval and the mode change
    // here.
    changer_->applySettings(changeIntervalSec, changeMode, changer_->sources());
    changer_->startRotation();
}

void RunControl::startChanger()
{
    if (!stopped_)
        TChanger->start();
}

void RunControl::heartbeat(int64_t frameNumber)
{
    const std::string text = watchdog_.heartbeat(frameNumber);
    if (hooks_.status)
        hooks_.status(text);
}

void RunControl::TLiveTimer()
{
    if (stopped_)
        return;
    // TLive is off while the tick runs: the stalled hook can end the run and call StopAll, and the
    // check below then leaves it off instead of starting it again.
    TLive->stop();
    const LiveWatchdog::Tick tick = watchdog_.tick();
    if (tick.status && hooks_.status)
        hooks_.status(*tick.status);
    if (tick.timedOut) {
        if (hooks_.logError)
            hooks_.logError(LiveWatchdog::kTimeOutText);
        if (hooks_.stalled)
            hooks_.stalled();
    }
    if (!stopped_)
        TLive->start();
}

void RunControl::TChangerTimer()
{
    if (changer_ && !stopped_)
        changer_->TChangerTimer();
}

void RunControl::TGroupChangerTimer()
{
    if (changer_ && !stopped_)
        changer_->TGroupChangerTimer();
}

void RunControl::ChangeOne()
{
    if (changer_ && !stopped_)
        changer_->ChangeOne();
}

int RunControl::NextFreeSource() const
{
    return changer_ ? changer_->NextFreeSource() : 1;
}

void RunControl::AssignSourceToPlayer(int slot, int source)
{
    if (changer_ && !stopped_)
        changer_->AssignSourceToPlayer(slot, source);
}

void RunControl::applySettings(int changeIntervalSec, int changeMode, int sources)
{
    // Without a pool only the period is set, with the same one-second floor: 0 s becomes 1000 ms.
    if (changer_)
        changer_->applySettings(changeIntervalSec, changeMode, sources);
    else
        setChangerInterval(std::max(changeIntervalSec, 1) * 1000);
}

void RunControl::StopAll()
{
    // stopped_ goes first, so a callback reached during the stop cannot start a timer again.
    stopped_ = true;
    TLive->stop();
    TChanger->stop();
    TGroupChanger->stop();
    supervision_->stop();
    if (supervisor_)
        supervisor_->stopAll();
    publishProcesses();
}

void RunControl::reset()
{
    // The Players are ended before the pool that knows them is dropped; stopped_ is cleared last.
    StopAll();
    supervisor_.reset();
    changer_.reset();
    watchdog_.reset();
    stopped_ = false;
}

int RunControl::slotTag(int slot) const
{
    if (!changer_ || slot < 0 || slot >= changer_->players())
        return -1;
    return changer_->slotTag(slot);
}

std::shared_ptr<const SlotTags> RunControl::slotTags() const
{
    return changer_ ? changer_->slotTags() : nullptr;
}

int RunControl::players() const
{
    return changer_ ? changer_->players() : 0;
}

void RunControl::ChangePlayer(int player, int source)
{
    if (!supervisor_)
        return;
    supervisor_->ChangePlayer(player, source, SourceChanger::nowMs());
    publishProcesses();
}

void RunControl::setChangerActive(bool on)
{
    if (stopped_)
        return;
    if (on)
        TChanger->start();
    else
        TChanger->stop();
}

void RunControl::setChangerInterval(int ms)
{
    // setInterval restarts a running timer and leaves a stopped one stopped.
    TChanger->setInterval(ms);
}

void RunControl::setGroupChangerActive(bool on)
{
    if (stopped_)
        return;
    if (on)
        TGroupChanger->start();
    else
        TGroupChanger->stop();
}

void RunControl::sendClose(int player)
{
    if (hooks_.sendClose)
        hooks_.sendClose(player);
}

pid_t RunControl::startPlayer(int player, int source)
{
    if (!hooks_.startPlayer)
        return 0;
    const pid_t pid = hooks_.startPlayer(player, source);
    // A negative pid from the hook becomes 0, the one failure value the supervisor is given.
    return pid > 0 ? pid : 0;
}

void RunControl::playerEnded(int player, int waitStatus, int delayMs)
{
    if (!hooks_.logError)
        return;
    std::string how;
    // A negative status means the process never started; otherwise the wait macros decode it.
    // Example: player 2 exiting with 1 and delayMs 2500 logs "Player 3 ended with exit code 1;
    // starting it again in 2 s", the seconds cut down by integer division.
    if (waitStatus < 0)
        how = "could not be started";
    else if (WIFEXITED(waitStatus))
        how = "ended with exit code " + std::to_string(WEXITSTATUS(waitStatus));
    else if (WIFSIGNALED(waitStatus))
        how = "was ended by signal " + std::to_string(WTERMSIG(waitStatus));
    else
        how = "ended";
    hooks_.logError("Player " + std::to_string(player + 1) + " " + how + "; starting it again in "
                    + std::to_string(delayMs / 1000) + " s");
}

} // namespace tv
