#pragma once
// CellMonitor: watches every player's cell of a run. Four times a second it
// reads each player's status block, decides the cell's state (CellJudge),
// publishes state and art to the wall's painter (TileDecorator), writes each
// change of state to the event log ("raised" / "cleared", with Alarms=1),
// and makes the run's snapshot for the status endpoint and the bridge: per
// cell its state, source, pictures per second, restarts, decode errors and
// sound level; for the output its frames per second, bit rate, HTTP clients
// and the watchdog's countdown; this process's CPU.
//
// A Player that has just started (a rotation, a restart, the run's start)
// may take a few seconds to open its source: the cell shows what it is (the
// slate while nothing comes), but an alarm raised in its first kSettleMs is
// written to the log only if it is still there after them, so that a normal
// start or rotation leaves no lines.
//
// A cell's judgement starts anew with each source: an alarm still raised when
// the source changes is cleared in the name of the source that raised it.
// What a status block says is checked against the one before
// (PlayerStatusBlock::nonsense): a block that makes no sense is written to
// the log and reset, never reported.
//
// Threads: created, ticked and destroyed on the engine's main thread; what it
// reads from the engine comes through the host's functions, called there.
// snapshot() may be called from any thread.

#include "channels/PlayerStatusBlock.h"
#include "common/CpuUsageSampler.h"
#include "common/ProfileSettings.h"
#include "monitor/CellJudge.h"
#include "monitor/MonitorReport.h"
#include "monitor/TileArt.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class QTimer;

namespace tv {

class TileDecorator;

// The latest snapshot, shared with the status endpoint's thread.
class MonitorSnapshotBox {
public:
    void set(std::shared_ptr<const MonitorSnapshot> s)
    {
        std::lock_guard lock(lock_);
        snapshot_ = std::move(s);
    }
    std::shared_ptr<const MonitorSnapshot> get() const
    {
        std::lock_guard lock(lock_);
        return snapshot_;
    }

private:
    mutable std::mutex lock_;
    std::shared_ptr<const MonitorSnapshot> snapshot_;
};

class CellMonitor {
public:
    static constexpr int kTickMs = 250;
    static constexpr std::int64_t kSettleMs = 5000;
    static constexpr std::int64_t kRateWindowMs = 1000;
    // Cells whose art (slate, plates) is drawn anew in one tick after the
    // first: a group rotation spreads its few milliseconds each over ticks.
    static constexpr int kArtPerTick = 2;

    struct PlayerInfo {
        int source = 0;
        std::string title;
        std::string url;        // as the profile has it
        std::int64_t pid = 0;
        std::uint64_t restarts = 0;
        int width = 0, height = 0;
    };
    struct OutputFigures {
        std::int64_t frames = 0;
        std::uint64_t bytesWritten = 0;
        bool http = false;
        std::uint64_t httpClients = 0;
        std::uint64_t httpBytesSent = 0;
        int watchdogSecondsLeft = 0;
        std::vector<DestinationReport> destinations;
    };
    struct Host {
        std::function<int()> slotCount;
        std::function<int(int slot)> playerInSlot;
        std::function<PlayerInfo(int player)> player;
        std::function<OutputFigures()> output;
        // What became of the pictures of the cell in wall place `slot` (null:
        // nothing counted).
        std::function<CellPictures(int slot)> pictures;
        // One change of a cell's state; raised: an alarm begins. `fields`
        // say what it is about for the journal: CELL, SOURCE, STATE (the
        // state raised or cleared) and ALARM ("raised", "cleared").
        std::function<void(const std::string& text, bool raised, const std::vector<std::string>& fields)> logEvent;
        // Every snapshot, on the main thread.
        std::function<void(const MonitorSnapshot& snapshot)> snapshotTaken;
    };

    CellMonitor(MonitorSettings settings, std::vector<std::shared_ptr<PlayerStatusBlock>> status,
                std::shared_ptr<TileDecorator> decorator, Host host, std::string profile, std::string instance);
    ~CellMonitor();
    CellMonitor(const CellMonitor&) = delete;
    CellMonitor& operator=(const CellMonitor&) = delete;

    // The first tick at once, then every kTickMs.
    void start();
    void stop();
    // One look at every cell at `nowMs` (the block's clock).
    void tick(std::int64_t nowMs);

    // The latest snapshot (null before the first tick); any thread, also
    // through the box, which may outlive the monitor.
    std::shared_ptr<const MonitorSnapshot> snapshot() const { return box_->get(); }
    std::shared_ptr<MonitorSnapshotBox> box() const { return box_; }
    CellState state(int player) const;
    const std::string& artError() const { return art_.lastError(); }

private:
    struct Watched {
        CellJudge judge;
        CellState state = CellState::NoSignal;
        CellState announced = CellState::Live;   // the alarm written to the log as raised
        std::string announcedBy;                 // "Cell n, source s "title": " of that alarm
        int announcedCell = 0;                   // and its cell and source
        int announcedSource = 0;
        int source = -1;                         // the source judged (a new one is judged anew)
        PlayerStatusBlock::Reading last;         // the block's previous reading, at lastMs
        std::int64_t lastMs = 0;
        std::int64_t pid = 0;
        std::int64_t startedMs = 0;               // the current process appeared (or the run began)
        std::uint64_t rateFrom = 0;               // pictures at rateSince
        std::int64_t rateSince = 0;
        double picturesPerSecond = 0;
        std::string artTitle;
        int artWidth = -1, artHeight = -1;
        std::shared_ptr<const TileArt> art;
    };

    void announce(Watched& w, int cell, const PlayerInfo& info, std::int64_t now);
    // The alarm written last is over; says so in the name of who raised it.
    void announceCleared(Watched& w);
    static std::string cellName(int cell, const PlayerInfo& info);
    OutputReport outputReport(std::int64_t now);

    MonitorSettings settings_;
    std::vector<std::shared_ptr<PlayerStatusBlock>> status_;
    std::shared_ptr<TileDecorator> decorator_;
    Host host_;
    std::string profile_;
    std::string instance_;
    std::vector<Watched> watched_;
    TileArtMaker art_;
    CpuUsageSampler cpu_;
    double cpuPercent_ = 0;
    std::int64_t cpuSince_ = 0;
    std::int64_t outputSince_ = 0;
    std::int64_t framesFrom_ = 0;
    std::uint64_t bytesFrom_ = 0;
    double framesPerSecond_ = 0;
    double bitsPerSecond_ = 0;
    bool ticked_ = false;
    std::unique_ptr<QTimer> timer_;

    std::shared_ptr<MonitorSnapshotBox> box_ = std::make_shared<MonitorSnapshotBox>();
};

} // namespace tv
