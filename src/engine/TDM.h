#pragma once
// TDM: the mosaic engine, one per process. Init starts a run: it reads the
// profile, checks the run plan, opens the main picture, creates every
// player's frame and audio channel, starts the Player processes, declares the
// players' pictures and sound as encoder inputs, builds the composition graph
// and the output options and starts the encoder towards a network URL or the
// built-in HTTP server. What keeps the run going (the changer timers, the
// Player pool, the heartbeat watchdog) is the RunControl the engine creates
// with it; where the stream goes is the OutputSetup; the channels are the
// ChannelSet; how a run ends is decided by decideRunEnd.
//
// Threads: one owner. Create, use and destroy it on one thread (the main
// thread) under a running Qt event loop. Everything that changes its state
// (Players, the channels, the profile image, the run control, every end of
// the run) runs there; the encoder's progress and end, the open watchdog and
// the output thread only post to it. Status texts, progress, the players'
// state, the HTTP counters and the media libraries' log lines reach the
// program through Bridge() (and OnStatus), queued on that thread.
//
// Monitoring: every run watches its cells (CellMonitor): their states and
// levels reach the bridge's cells signal; the profile's Monitor section (or
// MonitorListen) adds the alarms and meters painted on the wall
// (TileDecorator, on the frame inputs) and the endpoint with the wall's page,
// its control API, /metrics and /status (MonitorServer, on its own thread),
// all made by the MonitorSetup. A profile without the section gives the same
// graph, options and pictures as one from before it existed.
//
// Ending: the engine never ends the process. When a run ends it lets the
// encoder write out what it holds (bounded), stops everything it started
// (players, channels, timers) and reports the end
// through OnRunEnded (and the bridge's runEnded) with the exit code and the
// reason; a restart first starts the successor. The program ends the process.
//
// Errors: Init returns false and leaves the reason as the last status text
// and in LastError(); the encoder's own reason is FFEncoder.LastErrMsg().

#include "common/TMemIniFile.h"
#include "engine/ControlApi.h"
#include "engine/EngineBridge.h"
#include "engine/RunEnd.h"
#include "engine/TPlayer.h"
#include "media/TFFEncoder.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace tv {

class CellMonitor;
class ChannelSet;
struct MonitorSettings;
class MonitorSetup;
class MosaicInputs;
struct MosaicPlan;
struct ProfileSettings;
class OutputSetup;
class OutputThread;
class RunControl;
class TALMailSlot;
class TThreadedSleep;

class TDM {
public:
    using TOnStatus = std::function<void(TDM* Sender, const std::string& Text)>;

    // The engine's mailbox: kEngineMailBox for the unnamed instance, the
    // prefix + instance name for a named one (each wall has its own).
    static constexpr const char* kEngineMailBox = "Tilvaron";
    static constexpr const char* kNamedEngineMailBoxPrefix = "TV";
    static std::string engineMailBox(const std::string& instance);
    static constexpr int kProgressIntervalMs = 1000;
    static constexpr int kOpenWatchdogSeconds = 10;
    // Init waits this long for the main source; one that has not opened by
    // then is opened in the background while the wall runs.
    static constexpr int kMainFirstOpenMs = 5000;
    // The longest pause between two attempts to open a lost main source: an
    // attempt costs one connection, not a process as a Player's restart
    // does, and the main picture should be back within seconds of its feed.
    static constexpr int kMainRetryMaxMs = 4000;
    // What the main area's slate names while its source is away.
    static constexpr const char* kMainSourceTitle = "Main source";
    static constexpr int64_t kMaxAnalyzeDuration = 2000000; // microseconds
    static constexpr int kMaxDelay = 1000;                  // microseconds
    // At the end of a run the encoder may take this long to write out what
    // it holds (the muxer's last blocks, a file's trailer).
    static constexpr int kEncoderFinishMs = 2000;
    static constexpr int kChannelCheckMs = 1000;            // the players' blocks looked at

    TDM();
    ~TDM();
    TDM(const TDM&) = delete;
    TDM& operator=(const TDM&) = delete;

    // Starts a run of the profile at AProfile (a full path). ADisPlayName is
    // the event-log source name. False when the run could not start. While a
    // run is running a second Init is refused; after a failed start, Init
    // first releases what the failed attempt had made.
    bool Init(const std::string& AProfile, const std::string& ADisPlayName);

    // Ends the players, removes the channels, stops the timers, drops the
    // profile image. The run's end is not reported (the caller ends).
    void StopAll();
    // Stops everything and starts this program again (RestartProgram with
    // RestartArguments); then reports the end with exit code 4. With
    // RestartInPlace the end asks the program to start itself again instead.
    void ReRunMosaic();
    // Stops everything and reports the end (a stop by signal, an operator's
    // exit, a program that must end): the run's final act.
    void EndRun(int exitCode, const std::string& reason);
    void LogEvent(const std::string& Msg, int EventType);

    // Rotation, forwarded to the run control (no effect before Init).
    void TChangerTimer();
    void ChangeOne();
    int NextFreeSource() const;
    void AssignSourceToPlayer(int PlayerID, int SourceID);
    void RefreshSettings();
    // The player (index into Players) that wall position Slot shows now;
    // -1 when no run has that slot. The circular rotation moves players
    // between slots, so the two can differ.
    int PlayerInSlot(int Slot) const;

    // Any thread: a main source being opened gives up at once (a stop is
    // coming and the owner's thread must be free to carry it out).
    void InterruptOpen();

    // Public state (owner's thread).
    std::vector<TPlayer> Players;
    TMemIniFile Ini;
    std::atomic<bool> AutoStart{false};
    std::string Profile;
    std::atomic<bool> Started{false};
    std::string OutPutURL;
    std::string DisplayName;
    // Every status text, on the owner's thread (through the bridge).
    TOnStatus OnStatus;

    // Set by the program before Init: the instance name (channel names, the
    // recording folder), and how a restart starts this program again
    // (default: the running executable with the instance name as its only
    // argument).
    std::string InstanceName;
    std::string RestartProgram;
    std::vector<std::string> RestartArguments;
    // A restart releases everything and reports the end with
    // restartInPlace set: the program starts its own image again in this
    // process (the headless runner) instead of a new copy beside it.
    bool RestartInPlace = false;
    // Where the status endpoint listens ("[HOST:]PORT"), taking the place of
    // the profile's Monitor Listen when not empty (tilvaron-run --monitor).
    std::string MonitorListen;
    // The run has ended (owner's thread, once): the program ends the process
    // with end.exitCode after end.lingerMs.
    std::function<void(const RunEnd& end)> OnRunEnded;
    // Before a restart starts the successor: release what it must take at
    // once (the single-instance lock).
    std::function<void()> OnReleaseForSuccessor;
    // Every request of the monitoring endpoint's control API, carried out
    // or refused, as its event-log text (owner's thread; the console's log
    // view).
    std::function<void(const std::string& text)> OnControlEvent;
    // A reload asked through the control API (owner's thread): the
    // program's own reload where it has one (the runner's, the same as on
    // SIGHUP), which refuses a profile it cannot use. Unset: the designer's
    // save path (RefreshSettings).
    std::function<Status()> OnReloadAsked;

    // The run's settings as Init read them.
    int32_t OutWidth = 0;
    int32_t OutHeight = 0;
    int32_t OutAudioChannels = 0;
    std::string BorderColor;
    int32_t ChangeMode = 0;

    // The encoder component and what Init handed to it.
    TFFEncoder FFEncoder;
    EngineBridge& Bridge() { return *bridge_; }
    const std::string& OutputOptions() const { return outputOptions_; }
    const std::vector<std::string>& InputOptions() const { return inputOptions_; }
    const std::string& LastError() const { return lastError_; }
    // The last Init was refused for its profile (missing, unreadable,
    // invalid values), not for a failure at run time.
    bool ProfileRefused() const { return profileRefused_; }
    bool RunExists() const { return runExists_; }
    bool Ended() const { return ended_; }
    RunControl* Control() const { return control_.get(); }
    int HeartBit() const;
    // The built-in HTTP output of an "http://" run (null otherwise).
    OutputThread* HttpOutput() const;
    // The run's cell monitor (null before Init) and the status endpoint's
    // port (0: none).
    const CellMonitor* Monitor() const;
    std::uint16_t MonitorPort() const;

private:
    void report(const std::string& text);
    bool refuse(const std::string& text);
    bool refuseProfile(const std::string& text);
    int startPlayer(int player, int source);
    void releaseFailedStart();
    void onEncoderEnded(const TTerminateInfo& info);
    void onOpenTimedOut();
    void onStalled();
    // endsProcess: the end ends the process even when the run never ran.
    void act(const RunEndDecision& decision, bool endsProcess = false);
    void finishEncoder();
    void startMonitoring(const MonitorSettings& settings);
    ControlApi::Host controlHost();
    void stopMonitoring();
    // Every kChannelCheckMs the players' blocks are checked: one that another
    // process damaged is made anew and its Player started again.
    void startChannelCheck();
    void checkChannels();
    // Every kChannelCheckMs: the outputs' new failures and returns are logged.
    void checkOutputs();
    struct OutputSeen {
        std::uint64_t failures = 0;
        bool down = false;
        std::string reason;
    };
    std::vector<OutputSeen> outputFailuresSeen_;
    // The steps of Init, in order; a false (or negative, or empty) result
    // has refused the start with its reason.
    bool readyToStart();
    void beginRun(const std::string& profilePath, const std::string& displayName);
    std::optional<ProfileSettings> readRunProfile(const std::string& profilePath);
    int openMainPicture(const ProfileSettings& settings, const MosaicPlan& plan);   // the task index
    bool checkComposition(const MosaicPlan& plan, int task);
    bool startPlayers(const ProfileSettings& settings, const MosaicPlan& plan);
    bool declarePlayerInputs(int task, const MosaicPlan& plan);
    bool setOutput(int task, const ProfileSettings& settings, const MosaicPlan& plan);
    bool startEncoding();
    // How the encoder keeps the main source of this run.
    media::EncoderUrlInput::Recovery mainSourceKeeping(const ProfileSettings& settings);

    std::unique_ptr<QObject> context_;   // owner's thread: where posts run
    std::unique_ptr<EngineBridge> bridge_;
    std::unique_ptr<TALMailSlot> MailSlot;
    std::unique_ptr<RunControl> control_;
    std::shared_ptr<TThreadedSleep> openWatchdog_;
    std::unique_ptr<ChannelSet> channels_;
    std::unique_ptr<OutputSetup> output_;
    std::unique_ptr<MonitorSetup> monitoring_;
    std::unique_ptr<QTimer> channelCheck_;
    // The encoder's progress, as the monitor reads it (any thread).
    std::atomic<std::int64_t> outputFrames_{0};
    std::atomic<std::int64_t> outputBytes_{0};
    // Declared last: destroyed first, so no handler outlives what it reads.
    std::unique_ptr<MosaicInputs> inputs_;

    std::string outputOptions_;
    std::vector<std::string> inputOptions_;
    std::string lastError_;
    bool runExists_ = false;
    bool profileRefused_ = false;
    std::int32_t lightDecoding_ = 0;    // Players LightDecoding of the run
    bool startingPlayers_ = false;
    bool stoppedByWatchdog_ = false;
    bool ended_ = false;
    bool libAVLoaded_ = false;
    std::string libAVError_;
};

} // namespace tv
