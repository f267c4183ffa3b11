/*
 * Each tick maps wall slots to players and reads every player's status block, rejecting readings
 * that make no sense. It then judges each cell, redraws a few cells' art and publishes state and
 * art to the decorator. Changes of state are logged after a settling delay. The tick ends by
 * building a snapshot of every cell, the output and this process, which goes into the shared box
 * for other threads. Picture, frame, bit and CPU rates are each recomputed at most once per
 * kRateWindowMs from counter differences.
 */
#include "monitor/CellMonitor.h"

#include "common/CommandLine.h"
#include "common/UrlText.h"
#include "monitor/TileDecorator.h"

#include <QTimer>

#include <unistd.h>

#include <chrono>

namespace tv {

namespace {

// The trailing return covers a value outside the listed enumerators.
const char* sourceStateText(PlayerStatusBlock::SourceState s)
{
    using S = PlayerStatusBlock::SourceState;
    switch (s) {
    case S::None: return "starting";
    case S::Opening: return "opening";
    case S::Playing: return "playing";
    case S::OpenFailed: return "open failed";
    case S::Ended: return "ended";
    case S::Stopped: return "stopped";
    case S::Closing: return "closing";
    }
    return "unknown";
}

// Wall-clock time for the snapshot only; judging uses the block clock passed in as `now`.
std::int64_t unixNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// watched_ holds one entry per status block, so the player count is the size of `status`; entries
// of `status` may be null.
CellMonitor::CellMonitor(MonitorSettings settings, std::vector<std::shared_ptr<PlayerStatusBlock>> status,
                         std::shared_ptr<TileDecorator> decorator, Host host, std::string profile,
                         std::string instance)
    : settings_(std::move(settings)),
      status_(std::move(status)),
      decorator_(std::move(decorator)),
      host_(std::move(host)),
      profile_(std::move(profile)),
      instance_(std::move(instance)),
      watched_(status_.size())
{
}

CellMonitor::~CellMonitor() = default;

void CellMonitor::start()
{
    // The timer is made once, and a start after stop() reuses it. The timer is the connection's
    // context, so the lambda cannot fire after the timer is destroyed.
    if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setInterval(kTickMs);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(), [this] { tick(PlayerStatusBlock::nowMs()); });
    }
    tick(PlayerStatusBlock::nowMs());
    timer_->start();
}

void CellMonitor::stop()
{
    if (timer_)
        timer_->stop();
}

CellState CellMonitor::state(int player) const
{
    // A player number out of range reads as NoSignal.
    return player >= 0 && player < static_cast<int>(watched_.size()) ? watched_[player].state : CellState::NoSignal;
}

std::string CellMonitor::cellName(int cell, const PlayerInfo& info)
{
    // For cell 3 and source 7 titled News this gives `Cell 3, source 7 "News": `.
    return "Cell " + std::to_string(cell) + ", source " + std::to_string(info.source) + " \"" + info.title + "\": ";
}

namespace {

std::vector<std::string> eventFields(int cell, int source, std::string_view state, std::string_view alarm)
{
    std::vector<std::string> fields{"CELL=" + std::to_string(cell), "SOURCE=" + std::to_string(source)};
    if (!state.empty())
        fields.push_back("STATE=" + std::string(state));
    if (!alarm.empty())
        fields.push_back("ALARM=" + std::string(alarm));
    return fields;
}

} // namespace

void CellMonitor::announceCleared(Watched& w)
{
    // Uses the stored name, cell and source of the raiser rather than the current ones, so a clear
    // after a source change names the old source.
    host_.logEvent(w.announcedBy + cellStateText(w.announced) + " cleared", false,
                   eventFields(w.announcedCell, w.announcedSource, cellStateText(w.announced), "cleared"));
    w.announced = CellState::Live;
}

void CellMonitor::announce(Watched& w, int cell, const PlayerInfo& info, std::int64_t now)
{
    // With alarms off or no log function, `announced` stays unchanged, so nothing is pending when
    // they return.
    if (w.state == w.announced || !settings_.alarms || !host_.logEvent)
        return;
    // A return to Live clears at once, even within the settle time.
    if (w.state == CellState::Live) {
        announceCleared(w);
        return;
    }
    // A Player still settling gets its time before its alarm is written.
    if (now - w.startedMs < kSettleMs)
        return;
    // Moving from one alarm to another, for example Black to Frozen, writes the clearing of Black
    // before the raising of Frozen.
    if (w.announced != CellState::Live)
        announceCleared(w);
    const std::string who = cellName(cell, info);
    host_.logEvent(who + cellStateText(w.state) + " raised", true,
                   eventFields(cell, info.source, cellStateText(w.state), "raised"));
    w.announced = w.state;
    w.announcedBy = who;
    w.announcedCell = cell;
    w.announcedSource = info.source;
}

OutputReport CellMonitor::outputReport(std::int64_t now)
{
    const OutputFigures f = host_.output ? host_.output() : OutputFigures{};
    // On the first call, or when the frame counter goes back, the base is reset; the rates keep
    // their previous values until a full window passes.
    if (outputSince_ == 0 || f.frames < framesFrom_) {
        outputSince_ = now;
        framesFrom_ = f.frames;
        bytesFrom_ = f.bytesWritten;
    } else if (now - outputSince_ >= kRateWindowMs) {
        // 50 frames and 250 000 bytes over 1 250 ms give 40 frames/s and 1 600 000 bits/s.
        const double seconds = (now - outputSince_) / 1000.0;
        framesPerSecond_ = (f.frames - framesFrom_) / seconds;
        bitsPerSecond_ = 8.0 * static_cast<double>(f.bytesWritten - bytesFrom_) / seconds;
        outputSince_ = now;
        framesFrom_ = f.frames;
        bytesFrom_ = f.bytesWritten;
    }
    OutputReport o;
    o.frames = f.frames;
    o.framesPerSecond = framesPerSecond_;
    o.bytesWritten = f.bytesWritten;
    o.bitsPerSecond = bitsPerSecond_;
    o.http = f.http;
    o.httpClients = f.httpClients;
    o.httpBytesSent = f.httpBytesSent;
    o.watchdogSecondsLeft = f.watchdogSecondsLeft;
    o.destinations = f.destinations;
    return o;
}

void CellMonitor::tick(std::int64_t now)
{
    const int players = static_cast<int>(watched_.size());
    // Without host functions, there is one slot per player and slot n shows player n.
    const int slotCount = host_.slotCount ? host_.slotCount() : players;
    // Which wall place shows which player (the circular rotation moves them).
    std::vector<int> cellOf(players, -1);
    std::vector<int> playerOf;
    for (int slot = 0; slot < slotCount; ++slot) {
        const int p = host_.playerInSlot ? host_.playerInSlot(slot) : slot;
        playerOf.push_back(p);
        if (p >= 0 && p < players)
            cellOf[p] = slot;
    }

    auto snap = std::make_shared<MonitorSnapshot>();
    snap->profile = profile_;
    snap->instance = instance_;
    snap->unixMs = unixNowMs();
    std::vector<CellReport> byPlayer(players);
    // The first tick, before the wall's first picture, draws every cell's art.
    int artBudget = ticked_ ? kArtPerTick : players;
    ticked_ = true;
    for (int p = 0; p < players; ++p) {
        Watched& w = watched_[p];
        PlayerStatusBlock::Reading r = status_[p] ? status_[p]->read() : PlayerStatusBlock::Reading{};
        const PlayerInfo info = host_.player ? host_.player(p) : PlayerInfo{};
        if (status_[p]) {
            // A new Player (a rotation, a restart, its blocks made anew) may
            // count from zero: it is not held to the last one's counters.
            const std::int64_t beforeMs = info.pid != w.pid ? 0 : w.lastMs;
            if (const std::string wrong = PlayerStatusBlock::nonsense(r, now, w.last, beforeMs); !wrong.empty()) {
                if (host_.logEvent)
                    host_.logEvent(cellName(cellOf[p] + 1, info) + "its status block makes no sense (" + wrong +
                                       "); it is reset",
                                   true, eventFields(cellOf[p] + 1, info.source, {}, {}));
                status_[p]->reset();
                r = status_[p]->read();
                // Zeroing rateSince restarts the picture rate from the reset counters.
                w.rateSince = 0;
            }
            w.last = r;
            w.lastMs = now;
        }
        if (info.source != w.source) {
            // Another source: nothing of the last one's judgement carries over.
            if (w.announced != CellState::Live && settings_.alarms && host_.logEvent)
                announceCleared(w);
            w.announced = CellState::Live;
            w.judge = CellJudge{};
            w.source = info.source;
            w.startedMs = 0;
        }
        // A new pid, or the zeroed startedMs after a source change, restarts the settle period.
        if (info.pid != w.pid || w.startedMs == 0) {
            w.pid = info.pid;
            w.startedMs = now;
        }
        w.state = w.judge.judge(r, now, settings_);
        // Rebasing also happens when the counter goes back. For example, 30 pictures over 1 000 ms
        // give 30 pictures per second.
        if (w.rateSince == 0 || r.pictures < w.rateFrom) {
            w.rateSince = now;
            w.rateFrom = r.pictures;
        } else if (now - w.rateSince >= kRateWindowMs) {
            w.picturesPerSecond = static_cast<double>(r.pictures - w.rateFrom) * 1000.0 / (now - w.rateSince);
            w.rateSince = now;
            w.rateFrom = r.pictures;
        }
        if (decorator_) {
            // Art is redrawn only when something it depends on changed, but state and art are
            // published every tick.
            if (settings_.alarms && artBudget > 0 &&
                (!w.art || info.title != w.artTitle || info.width != w.artWidth || info.height != w.artHeight)) {
                --artBudget;
                w.art = art_.make(info.width, info.height, info.title);
                w.artTitle = info.title;
                w.artWidth = info.width;
                w.artHeight = info.height;
            }
            decorator_->publish(p, w.state, w.art);
        }
        announce(w, cellOf[p] + 1, info, now);

        CellReport& c = byPlayer[p];
        c.cell = cellOf[p] + 1;
        c.player = p + 1;
        c.state = w.state;
        c.sourceState = sourceStateText(r.state);
        c.source = info.source;
        c.title = info.title;
        c.url = urlWithoutCredentials(info.url);
        c.pid = info.pid;
        c.picturesPerSecond = w.picturesPerSecond;
        c.pictures = r.pictures;
        c.restarts = info.restarts;
        c.decodeErrors = r.decodeErrors;
        c.bytesReceived = r.bytesReceived;
        // Engine counts exist only for a player shown in a slot; the two player counts are then
        // set from the block either way.
        if (host_.pictures && cellOf[p] >= 0)
            c.flow = host_.pictures(cellOf[p]);
        c.flow.playerDecoded = r.picturesDecoded;
        c.flow.playerLate = r.picturesLate;
        c.sound = w.judge.soundFlowing();
        // Levels are filled only while the judge sees sound flowing; otherwise they keep their
        // defaults.
        if (c.sound) {
            c.levelDbfs[0] = PlayerStatusBlock::peakDbfs(r.level.left);
            c.levelDbfs[1] = PlayerStatusBlock::peakDbfs(r.level.right);
        }
    }
    // Cells in wall order; a player no place shows comes last.
    for (int slot = 0; slot < slotCount; ++slot)
        if (playerOf[slot] >= 0 && playerOf[slot] < players)
            snap->cells.push_back(byPlayer[playerOf[slot]]);
    // Players shown by no slot follow, in player order.
    for (int p = 0; p < players; ++p)
        if (cellOf[p] < 0)
            snap->cells.push_back(byPlayer[p]);

    snap->output = outputReport(now);
    // The sampler is called at most once per window. The first call's result is not kept, and each
    // later call's result is reported.
    if (cpuSince_ == 0 || now - cpuSince_ >= kRateWindowMs) {
        const double usage = cpu_.GetProcessCpuUsage(static_cast<std::uint32_t>(::getpid()));
        if (cpuSince_ != 0)
            cpuPercent_ = usage;
        cpuSince_ = now;
    }
    snap->cpuPercent = cpuPercent_;
    snap->process = platform::currentProcessStats();
    snap->version = std::string(buildVersion());
    // The snapshot reaches other threads through the box before the host's callback sees it.
    box_->set(snap);
    if (host_.snapshotTaken)
        host_.snapshotTaken(*snap);
}

} // namespace tv
