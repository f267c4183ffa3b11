/*
 * Runs one mosaic in this process. Init keeps a fixed order: the engine mailbox and watchdog, the
 * profile, the main picture opened under a watchdog thread, a trial of the composition graph, the
 * Player processes with their shared blocks, the players and sounds as encoder inputs, the
 * outputs, monitoring, and then encoding. The encoder reports on its own threads and only posts to
 * the thread of context_; RunControl owns the timers and the player pool. Every end (the
 * encoder's, a stall, an open timeout, a port in use, a control stop) goes through decideRunEnd
 * and act, and a start that failed is released by the next Init.
 */
#include "engine/TDM.h"

#include "channels/TALMailSlot.h"
#include "channels/TShareFileMap.h"
#include "common/Colors.h"
#include "common/LogEvent.h"
#include "common/ProfileKeys.h"
#include "common/ProfileSettings.h"
#include "channels/PlayerStatusBlock.h"
#include "common/UrlText.h"
#include "monitor/CellJudge.h"
#include "monitor/CellMonitor.h"
#include "monitor/TileArt.h"
#include "engine/ChannelSet.h"
#include "engine/EmergencyStop.h"
#include "engine/MonitorSetup.h"
#include "engine/MosaicInputs.h"
#include "engine/MosaicGraph.h"
#include "engine/MosaicPlan.h"
#include "common/ThreadCall.h"
#include "engine/MosaicRestart.h"
#include "engine/OutputSetup.h"
#include "engine/OutputUrl.h"
#include "engine/PlayerSupervisor.h"
#include "engine/RunControl.h"
#include "engine/TThreadedSleep.h"
#include "engine/WallEndpoint.h"
#include "httpserver/MonitorServer.h"
#include "monitor/TileDecorator.h"
#include "httpserver/OutputThread.h"
#include "media/LibAVLoader.h"
#include "media/MediaLog.h"
#include "platform/Paths.h"
#include "playerlink/RunPlayer.h"

#include <QString>
#include <QThread>
#include <QTimer>

#include <chrono>
#include <optional>
#include <thread>

namespace tv {

namespace {
// The open watchdog's thread must never be left behind holding the engine.
constexpr auto kOpenWatchdogJoin = std::chrono::seconds(2);
// A stop asked through the control API waits this long for its answer to
// go out.
constexpr int kControlStopDelayMs = 200;

// A monitoring round's cells as the program's views read them.
QVector<CellSnapshot> cellSnapshots(const MonitorSnapshot& snap)
{
    // Monitor reports count cells and players from 1; the views count from 0, so cell 1 showing
    // player 3 becomes slot 0, player 2.
    QVector<CellSnapshot> cells;
    cells.reserve(static_cast<qsizetype>(snap.cells.size()));
    for (const CellReport& c : snap.cells) {
        CellSnapshot v;
        v.slot = c.cell - 1;
        v.player = c.player - 1;
        v.state = c.state;
        v.source = c.source;
        v.title = QString::fromStdString(c.title);
        v.picturesPerSecond = c.picturesPerSecond;
        v.restarts = c.restarts;
        v.decodeErrors = c.decodeErrors;
        v.sound = c.sound;
        v.flow = c.flow;
        if (c.sound) {
            // Levels below -1000 dBFS, minus infinity included, are held at -1000 so the views get
            // a finite number; a cell without sound keeps the snapshot's defaults.
            v.levelLeftDbfs = std::max(c.levelDbfs[0], -1000.0);
            v.levelRightDbfs = std::max(c.levelDbfs[1], -1000.0);
        }
        cells.push_back(v);
    }
    return cells;
}
} // namespace

TDM::TDM()
    : context_(std::make_unique<QObject>()),
      bridge_(std::make_unique<EngineBridge>()),
      channels_(std::make_unique<ChannelSet>()),
      output_(std::make_unique<OutputSetup>())
{
    // Monitoring's log entries, status texts and cell rounds go through the engine's own paths,
    // the cells through the bridge.
    MonitorSetup::Hooks monitorHooks;
    monitorHooks.logEvent = [this](const std::string& text, int type) { LogEvent(text, type); };
    monitorHooks.report = [this](const std::string& text) { report(text); };
    monitorHooks.cells = [this](const MonitorSnapshot& snap) { bridge_->postCells(cellSnapshots(snap)); };
    monitoring_ = std::make_unique<MonitorSetup>(std::move(monitorHooks));

    // context_ is the receiver, so OnStatus runs on the thread that owns it.
    QObject::connect(bridge_.get(), &EngineBridge::statusText, context_.get(), [this](const QString& text) {
        if (OnStatus)
            OnStatus(this, text.toStdString());
    });

    FFEncoder.ProgressInterval = kProgressIntervalMs;
    // Before the encoder probes an input's streams, how long it analyses and how much delay it
    // allows are capped by the engine's constants.
    FFEncoder.OnBeforeFindStreamInfo = [](TFFEncoder*, int, int, AVFormatContext* ctx) {
        ctx->max_analyze_duration = kMaxAnalyzeDuration;
        ctx->max_delay = kMaxDelay;
    };
    // The encoder's events come on its threads: they only post.
    FFEncoder.OnProgress = [this](TFFEncoder*, const TProgressInfo& info) {
        // Kept for the monitoring's output figures.
        outputFrames_ = info.FrameNumber;
        outputBytes_ = info.BytesWritten;
        // Pictures that reach no output are no progress: the watchdog acts
        // once every output has been down for its whole count.
        const bool delivered = output_->anyAlive();
        if (delivered)
            control_->heartbeat(info.FrameNumber);
        bridge_->postProgress(info.FrameNumber, delivered);
    };
    FFEncoder.OnTerminate = [this](TFFEncoder*, const TTerminateInfo& info) {
        // The end is handled on context_'s thread, where it can stop timers and processes.
        postTo(context_.get(), [this, info] { onEncoderEnded(info); });
    };

    MailSlot = std::make_unique<TALMailSlot>();
    // Whatever arrives in the engine's mailbox is taken off and dropped.
    MailSlot->OnNewMessage = [](TALMailSlot&, const QString&, const QString&, const QString&) {};

    RunControlHooks hooks;
    hooks.startPlayer = [this](int player, int source) { return startPlayer(player, source); };
    // A player with no frame block gets no message.
    hooks.sendClose = [this](int player) {
        const auto& frames = channels_->frames();
        if (player >= 0 && player < static_cast<int>(frames.size()))
            MailSlot->SendMessage(QString::fromLatin1(TALMailSlot::kThisComputer),
                                  QString::fromStdString(frames[player]->SharedFileName), QStringLiteral("Close"));
    };
    // Status texts come from the main thread and the encoder's: both go
    // through the bridge.
    hooks.status = [this](const std::string& text) { report(text); };
    hooks.logError = [this](const std::string& text) { LogEvent(text, kEventLogError); };
    hooks.stalled = [this] { onStalled(); };
    hooks.processesChanged = [this](const std::vector<pid_t>& pids) {
        EmergencyStop::instance().publishPlayers(pids);
    };
    control_ = std::make_unique<RunControl>(std::move(hooks));

    std::string err;
    // The load result is kept rather than acted on: readRunProfile refuses a start when it failed,
    // with the error kept here.
    libAVLoaded_ = LoadLibAV(MediaComponent::Encoder, &err);
    libAVError_ = err;
}

TDM::~TDM()
{
    // The open watchdog's job is marked done and its thread waited for, up to 2 s, before anything
    // it could call goes away.
    if (openWatchdog_) {
        openWatchdog_->setJobSucceed();
        openWatchdog_->waitFinished(kOpenWatchdogJoin);
    }
    // Players, timers and channels stop before monitoring, and both before the encoder.
    StopAll();
    monitoring_->reset();
    // The encoder ends before the inputs and the output it calls go away.
    output_->abort();
    FFEncoder.Abort();
    inputs_.reset();
    output_.reset();
}

std::string TDM::engineMailBox(const std::string& instance)
{
    // No instance name gives the plain engine mailbox; a name is appended to the named prefix.
    return instance.empty() ? std::string(kEngineMailBox) : kNamedEngineMailBoxPrefix + instance;
}

int TDM::HeartBit() const { return control_->HeartBit(); }

OutputThread* TDM::HttpOutput() const { return output_->http(); }

std::uint16_t TDM::MonitorPort() const { return monitoring_->port(); }

const CellMonitor* TDM::Monitor() const { return monitoring_->monitor(); }

void TDM::report(const std::string& text) { bridge_->postStatus(text); }

// Returns false so a step can end with return refuse(...); the text stays as lastError_ and goes
// out as status.
bool TDM::refuse(const std::string& text)
{
    lastError_ = text;
    report(text);
    return false;
}

bool TDM::refuseProfile(const std::string& text)
{
    // Marks the refusal as the profile's fault, unlike refuse alone.
    profileRefused_ = true;
    return refuse(text);
}

void TDM::LogEvent(const std::string& Msg, int EventType)
{
    // What the run said before this entry reaches the program first, so a
    // log of both reads in order.
    if (QThread::currentThread() == context_->thread())
        bridge_->flushStatuses();
    // The event type is narrowed to 16 bits for the log.
    WriteEventLog(Msg, static_cast<std::uint16_t>(EventType));
}

void TDM::InterruptOpen() { FFEncoder.InterruptOpen(); }

int TDM::startPlayer(int player, int source)
{
    const auto& frames = channels_->frames();
    // A player beyond the records or the frame blocks gets 0, which the run control takes as a
    // failed start.
    if (player < 0 || player >= static_cast<int>(Players.size()) || player >= static_cast<int>(frames.size()))
        return 0;
    // Source and title style are read from the current Ini each time, so after RefreshSettings a
    // changed player takes the new texts; the initial starts use other style defaults than later
    // changes.
    const ProfileSource src = readSource(Ini, source);
    const TitleStyle style =
        readTitleStyle(Ini, startingPlayers_ ? TitleStyle::startDefaults() : TitleStyle::changeDefaults());
    // A block that another process cut short, removed or replaced is made
    // anew before the Player maps it.
    if (auto renewed = channels_->renew(player); !renewed)
        LogEvent("Player " + std::to_string(player + 1) + ": " + renewed.error(), kEventLogError);
    else if (!renewed.value().empty())
        LogEvent("Player " + std::to_string(player + 1) + ": " + renewed.value(), kEventLogWarning);
    const TPlayer& p = Players[player];
    auto pid = RunPlayer(player, src.url, frames[player]->SharedFileName, p.HasAudio, p.Width, p.Height, src.title,
                         style.font, style.size, style.color, style.pos, style.offset, style.transparent,
                         style.backColor, style.alpha, lightDecoding_);
    // A failed start is logged and returns 0; the supervision starts the player again later.
    if (!pid) {
        LogEvent("Player " + std::to_string(player + 1) + " could not be started: " + pid.error(), kEventLogError);
        return 0;
    }
    // The latest pid of each player is kept in its record.
    Players[player].ProcessID = pid.value();
    return pid.value();
}

void TDM::releaseFailedStart()
{
    // What the failed attempt made goes; the encoder starts from nothing.
    StopAll();
    monitoring_->reset();
    output_->abort();
    FFEncoder.Abort();
    FFEncoder.Reset();
    inputs_.reset();
    // A new OutputSetup stands in for the aborted one, so the next start begins with no outputs.
    output_ = std::make_unique<OutputSetup>();
    // reset clears the run control's stop, so the next start can create its pool.
    control_->reset();
    // With these cleared, readyToStart lets the next Init through.
    runExists_ = false;
    ended_ = false;
    stoppedByWatchdog_ = false;
}

bool TDM::Init(const std::string& AProfile, const std::string& ADisPlayName)
{
    if (!readyToStart())
        return false;
    // Steps run in this order, each returning false on failure; Started is set only by the last.
    beginRun(AProfile, ADisPlayName);
    std::optional<ProfileSettings> settings = readRunProfile(AProfile);
    if (!settings)
        return false;
    // From here a failure leaves something behind: runExists_ makes the next Init release it
    // first.
    runExists_ = true;
    const MosaicPlan plan = MosaicPlan::build(*settings, BorderColor);
    ChangeMode = settings->changeMode;
    // A task below 0 means the main picture did not open.
    const int task = openMainPicture(*settings, plan);
    if (task < 0 || !checkComposition(plan, task))
        return false;
    if (!startPlayers(*settings, plan))
        return false;
    if (!declarePlayerInputs(task, plan))
        return false;
    if (!setOutput(task, *settings, plan))
        return false;
    // Monitoring begins before the first picture is read.
    startMonitoring(settings->monitor);
    return startEncoding();
}

bool TDM::readyToStart()
{
    // A running start, an ended engine and a leftover failed start are the three cases; only the
    // last is cleared and let through.
    if (Started)
        return refuse("A profile is already running in this process; it is not started twice");
    if (ended_)
        return refuse("This run has ended; the program ends");
    if (runExists_)
        releaseFailedStart();
    lastError_.clear();
    profileRefused_ = false;
    return true;
}

void TDM::beginRun(const std::string& profilePath, const std::string& displayName)
{
    // 1-4
    Profile = profileName(profilePath);
    DisplayName = displayName;
    const std::string mailBox = engineMailBox(InstanceName);
    MailSlot->SetMailBox(QString::fromStdString(mailBox));
    // Activated only when not already active; the second check tells whether this process got the
    // mailbox, and a busy one is logged, not refused.
    if (!MailSlot->Active())
        MailSlot->SetActive(true);
    if (!MailSlot->Active())
        LogEvent("The engine's mailbox \"" + mailBox + "\" is in use by another process", kEventLogError);
    // TLive runs from here, through the whole start.
    control_->startWatchdog();
    Started = false;
}

std::optional<ProfileSettings> TDM::readRunProfile(const std::string& profilePath)
{
    // 5-7
    auto image = TMemIniFile::Open(profilePath);
    // An unreadable profile, a bad border colour, a plan that fails its check and a bad HTTP
    // output URL are the profile's faults; missing media libraries are not.
    if (!image) {
        refuseProfile("The profile " + profilePath + " cannot be read: " + image.error());
        return std::nullopt;
    }
    // Ini holds the image the run reads sources and titles from until StopAll empties it.
    Ini = std::move(image.value());
    ProfileSettings settings = readProfile(Ini);
    OutWidth = settings.outWidth;
    OutHeight = settings.outHeight;
    OutAudioChannels = settings.audio;
    auto color = colorTextToHex(settings.borderColor, true);
    if (!color) {
        refuseProfile(profile::keyLabel(profile::key::BorderColor) + ": " + color.error());
        return std::nullopt;
    }
    BorderColor = color.value();

    // What a run divides by and what names its channels, before anything starts.
    if (auto ok = MosaicPlan::check(settings, InstanceName); !ok) {
        refuseProfile(ok.error());
        return std::nullopt;
    }
    // Only an output URL that is HTTP as used is checked here.
    if (const std::string url = outputUrlAsUsed(settings.outputUrl); isHttpOutput(url))
        if (auto ok = checkHttpOutputUrl(url); !ok) {
            refuseProfile(profile::keyLabel(profile::key::OutputURL) + " " + settings.outputUrl + ": " + ok.error());
            return std::nullopt;
        }
    if (!libAVLoaded_) {
        refuse("The media libraries are not usable: " + libAVError_);
        return std::nullopt;
    }
    return settings;
}

int TDM::openMainPicture(const ProfileSettings& settings, const MosaicPlan& plan)
{
    // 8-13: input 0, under the open watchdog. When it runs out it frees the
    // main thread from the open and leaves the decision to it.
    report("Openning MainTV ...");
    // This thread may now block for long: what it said so far goes out first.
    bridge_->flushStatuses();
    FFEncoder.ReadTimeout = -1;
    // When the time runs out the watchdog thread interrupts the blocking open and posts
    // onOpenTimedOut to context_'s thread.
    openWatchdog_ = TThreadedSleep::start(kOpenWatchdogSeconds, [this] {
        FFEncoder.InterruptOpen();
        postTo(context_.get(), [this] { onOpenTimedOut(); });
    });
    inputs_ = std::make_unique<MosaicInputs>();
    inputOptions_.assign(1, plan.mainInputOptions);
    FFEncoder.KeepSources = mainSourceKeeping(settings);
    // Without a main URL the main picture is a dummy input made by the inputs, with the plan's
    // options.
    const int task = plan.hasMainUrl
                         ? FFEncoder.AddTask(settings.mainUrl, TInputOptions{})
                         : FFEncoder.AddTask(inputs_->FIADummy.FileName(), TInputOptions{plan.mainInputOptions});
    // A Duration at or below 0 means the watchdog ran out, so the refusal names the timeout
    // instead of the encoder's message; either way its job is then marked done.
    const bool timedOut = openWatchdog_->Duration() <= 0;
    openWatchdog_->setJobSucceed();
    if (task < 0)
        refuse(timedOut ? "The main source did not open within " + std::to_string(kOpenWatchdogSeconds) + " s"
                        : FFEncoder.LastErrMsg());
    return task;
}

bool TDM::checkComposition(const MosaicPlan& plan, int task)
{
    // The composition graph as the encoder will build it, with the main
    // picture's real size, before any Player starts.
    const TFFEncoder::PictureSize main = FFEncoder.InputPictureSize(task, 0);
    // The graph is tried with the main picture's real size against every input's size.
    if (auto ok = media::checkFilterGraph(plan.graphText, plan.inputSizes({main.width, main.height})); !ok)
        return refuseProfile("The profile's pictures cannot be composed (check " +
                             profile::keyLabel(profile::key::MainWidth) + " and " +
                             std::string(profile::key::MainHeight.name) + "): " + ok.error());
    return true;
}

bool TDM::startPlayers(const ProfileSettings& settings, const MosaicPlan& plan)
{
    // 14-18: channels and players, all started before any is declared.
    const int players = settings.playersCount;
    Players.assign(players, TPlayer{});
    // With meters the channels get PlayerStatusBlock::kDecodeSoundForMeter, without them 0.
    if (auto made = channels_->create(InstanceName, players,
                                      settings.monitor.meters ? PlayerStatusBlock::kDecodeSoundForMeter : 0);
        !made)
        return refuse(made.error());
    for (int player = 0; player < players; ++player) {
        TPlayer& record = Players[player];
        // Every player starts unpinned, with the sound and size the plan gave it.
        record.AssignedSource = 0;
        record.HasAudio = plan.players[player].hasAudio;
        record.Width = plan.players[player].width;
        record.Height = plan.players[player].height;
    }
    control_->createPool(players, settings.sourcesCount);
    lightDecoding_ = settings.lightDecoding;
    // startingPlayers_ is true only across the initial starts, which is how startPlayer picks the
    // start defaults of the title style.
    startingPlayers_ = true;
    for (int player = 0; player < players; ++player)
        control_->startInitialPlayer(player, control_->initialSource(player));
    startingPlayers_ = false;

    // 19
    control_->startRotation(settings.changeInterval, settings.changeMode);
    return true;
}

bool TDM::declarePlayerInputs(int task, const MosaicPlan& plan)
{
    // 20-22: the player slots, then the sound, as encoder inputs.
    FFEncoder.TriggerEventInMainThread = false;
    // The inputs hold the slot tags by shared pointer, so they can go on reading after the run
    // control's reset.
    inputs_->showSlots(control_->slotTags());
    const int players = static_cast<int>(Players.size());
    for (int player = 0; player < players; ++player)
        inputs_->addPlayer(channels_->frames()[player], channels_->audio()[player], channels_->status()[player]);
    for (int player = 0; player < players; ++player) {
        // inputOptions_ keeps the encoder's input order: main picture, players, then sounds.
        inputOptions_.push_back(plan.players[player].inputOptions);
        const int input =
            FFEncoder.AddInput(task, inputs_->FIA[player]->FileName(), TInputOptions{plan.players[player].inputOptions});
        if (input < 0)
            return refuse(FFEncoder.LastErrMsg());
        // The plan's input numbers must match the encoder's, otherwise the start is refused.
        if (input != plan.players[player].input)
            return refuse("The encoder numbered player " + std::to_string(player + 1) + "'s input " +
                          std::to_string(input) + " instead of " + std::to_string(plan.players[player].input));
    }
    // Only the players the plan chose for sound get a wave input.
    for (size_t sound = 0; sound < plan.soundPlayers.size(); ++sound) {
        inputOptions_.push_back(MosaicPlan::kWaveOptions);
        const int input = FFEncoder.AddInput(task, inputs_->WIA[plan.soundPlayers[sound]]->FileName(),
                                             TInputOptions{MosaicPlan::kWaveOptions});
        if (input < 0)
            return refuse(FFEncoder.LastErrMsg());
        if (input != plan.soundInputs[sound])
            return refuse("The encoder numbered a sound input " + std::to_string(input) + " instead of " +
                          std::to_string(plan.soundInputs[sound]));
    }
    return true;
}

bool TDM::setOutput(int task, const ProfileSettings& settings, const MosaicPlan& plan)
{
    // 23-24
    report("Init Players ...");
    outputOptions_ = plan.outputOptions;
    OutPutURL = outputUrlAsUsed(settings.outputUrl);
    // The main output records with ring number 1; further outputs use their own numbers.
    if (auto set = output_->apply(FFEncoder, task, OutPutURL, outputOptions_,
                                  OutputSetup::recordingFor(settings.recording, InstanceName, 1));
        !set) {
        // Any error but a port in use refuses the start; a port in use ends the run instead, with
        // code 4 after a 3000 ms linger, ending the process.
        if (!output_->portInUse())
            return refuse(set.error());
        // The port is taken: this run is over; the program ends after a
        // pause, the players already gone.
        const std::string text = "Port " + *output_->portInUse() + " is inuse!";
        lastError_ = text + " (" + set.error() + ")";
        report(lastError_);
        LogEvent(lastError_, kEventLogError);
        act(decideRunEnd(RunEndCause::PortInUse, AutoStart, lastError_), true);
        return false;
    }
    for (const FurtherOutput& further : settings.outputs) {
        const std::string url = outputUrlAsUsed(further.url);
        const RecordingRingOptions ring = OutputSetup::recordingFor(further.recording, InstanceName, further.number);
        const std::string options =
            MosaicGraph::outputOptions("", "", formatForOutput(url, further.format), OutAudioChannels);
        // One output that cannot be added leaves the others.
        if (auto added = output_->add(FFEncoder, task, further.number, url, options, ring); !added)
            LogEvent("Output " + std::to_string(further.number) + " is left out: " + added.error(), kEventLogError);
    }
    // The failure counts at the start are the baseline, so checkOutputs logs only failures after
    // it.
    outputFailuresSeen_.assign(output_->failures().size(), OutputSeen{});
    for (size_t i = 0; i < outputFailuresSeen_.size(); ++i)
        outputFailuresSeen_[i].failures = output_->failures()[i].failures;
    return true;
}

bool TDM::startEncoding()
{
    // 25
    report("Starting ...");
    if (!FFEncoder.Start(1))
        return refuse(FFEncoder.LastErrMsg());
    // The changer and the channel check begin only once the encoder runs; Started, set last, makes
    // readyToStart refuse a second start.
    control_->startChanger();
    startChannelCheck();
    Started = true;
    return true;
}

media::EncoderUrlInput::Recovery TDM::mainSourceKeeping(const ProfileSettings& settings)
{
    // The main source is kept as the Players keep theirs: the wall goes on
    // without it and opens it again, backing off as a Player's restarts do,
    // but never waiting longer than kMainRetryMaxMs.
    media::EncoderUrlInput::Recovery keep;
    keep.enabled = true;
    // Each open attempt gets the open watchdog's time, kOpenWatchdogSeconds × 1000 ms; a lost
    // picture counts and shows a slate after CellJudge's no-picture time.
    keep.attemptMs = kOpenWatchdogSeconds * 1000;
    keep.firstAttemptMs = kMainFirstOpenMs;
    keep.stallMs = static_cast<int>(CellJudge::kNoPictureMs);
    keep.slateAfterMs = static_cast<int>(CellJudge::kNoPictureMs);
    keep.retryFirstMs = PlayerSupervisor::kRestartFirstMs;
    keep.retryMaxMs = kMainRetryMaxMs;
    keep.healthyRunMs = PlayerSupervisor::kHealthyRunMs;
    // Negative sizes from the profile are taken as 0.
    keep.width = std::max(settings.mainWidth, 0);
    keep.height = std::max(settings.mainHeight, 0);
    keep.slate = [](int width, int height) {
        TileArtMaker maker;
        const auto art = maker.make(width, height, kMainSourceTitle);
        // When no tile art can be made the slate is empty.
        return art ? art->slate : std::vector<std::uint8_t>{};
    };
    const std::string url = settings.mainUrl;
    keep.event = [this, url](const std::string& text, bool lost) {
        // The log never shows the source's user name or password.
        std::string shown = text;
        const std::string safe = urlWithoutCredentials(url);
        // Each occurrence of the URL is replaced, and the search goes on after the inserted text,
        // so a replacement is never searched again; an empty URL skips the loop.
        for (auto at = shown.find(url); !url.empty() && at != std::string::npos; at = shown.find(url, at + safe.size()))
            shown.replace(at, url.size(), safe);
        const std::string line = "The main source " + shown +
                                 (lost ? "; the wall goes on and opens it again" : std::string());
        report(line);
        LogEvent(line, lost ? kEventLogWarning : kEventLogInformation);
    };
    return keep;
}

void TDM::startChannelCheck()
{
    // The timer is made once and started again by later runs.
    if (!channelCheck_) {
        channelCheck_ = std::make_unique<QTimer>();
        channelCheck_->setInterval(kChannelCheckMs);
        QObject::connect(channelCheck_.get(), &QTimer::timeout, channelCheck_.get(), [this] { checkChannels(); });
    }
    channelCheck_->start();
}

void TDM::checkOutputs()
{
    // An output going down is logged once with its reason (again only when
    // the reason changes while it is retried), and its return once.
    const std::vector<OutputSetup::Failure> now = output_->failures();
    // Only outputs present both at the start and now are compared.
    for (size_t i = 0; i < now.size() && i < outputFailuresSeen_.size(); ++i) {
        OutputSeen& seen = outputFailuresSeen_[i];
        const OutputSetup::Failure& f = now[i];
        const std::string name = "Output " + std::to_string(f.number) + " (" + f.scheme + ")";
        // A changed count is a new failure; it is logged when the output was up or the reason
        // changed: with the output down, failures going from 2 to 3 for the same reason log
        // nothing.
        if (f.failures != seen.failures) {
            seen.failures = f.failures;
            if (!seen.down || f.reason != seen.reason)
                LogEvent(name + " failed: " + f.reason +
                             (f.scheme == "file" ? "; a file is not opened again (it would be emptied)"
                                                 : "; it is opened again after a pause"),
                         kEventLogError);
            seen.down = true;
            seen.reason = f.reason;
        } else if (seen.down && f.alive) {
            seen.down = false;
            LogEvent(name + " is running again", kEventLogInformation);
        }
    }
}

void TDM::checkChannels()
{
    checkOutputs();
    const PlayerSupervisor* pool = control_->supervisor();
    if (!pool)
        return;
    // Each player's blocks are checked for renewal; a block that cannot be renewed is logged and
    // that player skipped.
    for (int p = 0; p < channels_->size() && p < pool->players(); ++p) {
        auto renewed = channels_->renew(p);
        if (!renewed) {
            LogEvent("Player " + std::to_string(p + 1) + ": " + renewed.error(), kEventLogError);
            continue;
        }
        if (renewed.value().empty())
            continue;
        // The running Player still has the old blocks: its successor maps
        // the new ones.
        LogEvent("Player " + std::to_string(p + 1) + ": " + renewed.value() + "; the Player is started again",
                 kEventLogWarning);
        // The Player is replaced on the source it shows, so the new process maps the new blocks.
        control_->ChangePlayer(p, pool->source(p));
    }
}

void TDM::onEncoderEnded(const TTerminateInfo& info)
{
    // ended_ keeps a second end, from the real terminate and the forced one in act, from acting
    // twice.
    if (ended_)
        return;
    // An exception or any error message counts as a failure; an empty TTerminateInfo is an end
    // without error.
    const bool failed = info.Exception || !info.ErrorMessage.empty();
    if (failed)
        LogEvent("Mosaic encoder: " + info.ErrorMessage, kEventLogError);
    LogEvent("Mosaic encoder Terminated!", kEventLogError);
    const std::string reason = failed                ? "The encoder failed: " + info.ErrorMessage
                               : stoppedByWatchdog_ ? std::string("The encoder was stopped: the output had stalled")
                                                     : std::string("The encoder has ended");
    act(decideRunEnd(failed ? RunEndCause::EncoderFailed : RunEndCause::EncoderEnded, AutoStart, reason,
                     stoppedByWatchdog_));
}

void TDM::onOpenTimedOut()
{
    // A timeout posted after the start finished, or after an end, is ignored.
    if (ended_ || Started)
        return;
    const std::string reason =
        "The main source did not open within " + std::to_string(kOpenWatchdogSeconds) + " s";
    LogEvent(reason, kEventLogError);
    act(decideRunEnd(RunEndCause::OpenTimedOut, AutoStart, reason));
}

void TDM::onStalled()
{
    if (ended_)
        return;
    act(decideRunEnd(RunEndCause::Stalled, AutoStart, "The output stalled: no progress for "
                                                      + std::to_string(LiveWatchdog::kHeartBitSeconds) + " s"));
}

void TDM::act(const RunEndDecision& decision, bool endsProcess)
{
    switch (decision.action) {
    case RunEndDecision::Action::Restart:
        // With AutoStart a successor replaces this process (see ReRunMosaic).
        ReRunMosaic();
        return;
    case RunEndDecision::Action::StopEncoder:
        // The encoder drains and ends; its end then ends the run (code 4).
        // An encoder that never started has nothing to stop: a failed start
        // stays as it is.
        if (FFEncoder.Working()) {
            // Marks the coming encoder end as the watchdog's, which makes it code 4 instead of 0.
            stoppedByWatchdog_ = true;
            FFEncoder.Stop(false);
            // An output that hangs in a write never lets the encoder drain:
            // its end is then not waited for.
            QTimer::singleShot(kEncoderFinishMs, context_.get(), [this] {
                if (!ended_ && FFEncoder.Working())
                    onEncoderEnded(TTerminateInfo{});
            });
        }
        return;
    case RunEndDecision::Action::End: {
        RunEnd end = decision.end;
        // A run that had started always ends the process; before the start only a caller passing
        // true ends it.
        end.endsProcess = endsProcess || Started;
        // The encoder drains before StopAll kills the Players and removes their blocks.
        finishEncoder();
        StopAll();
        // A start that never ran leaves the engine idle (a new Init may
        // follow); anything else is over for this process.
        ended_ = end.endsProcess;
        Started = false;
        // The bridge hears of the end before OnRunEnded is called.
        bridge_->reportRunEnded(end.exitCode, QString::fromStdString(end.reason));
        if (OnRunEnded)
            OnRunEnded(end);
        return;
    }
    }
}

void TDM::finishEncoder()
{
    // What the muxer still holds reaches the output (a file's last blocks,
    // its trailer) before the process ends; an output that does not take it
    // in time is cut off.
    if (FFEncoder.Working()) {
        FFEncoder.Stop(false);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEncoderFinishMs);
        // Waits in 10 ms steps for at most kEncoderFinishMs.
        while (FFEncoder.Working() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (FFEncoder.Working())
            output_->abort();
    }
    // Every encoder thread is joined, ended or cut off.
    FFEncoder.Abort();
}

void TDM::EndRun(int exitCode, const std::string& reason)
{
    if (ended_)
        return;
    // An explicit end always ends the process, with the given code.
    act(RunEndDecision{RunEndDecision::Action::End, RunEnd{exitCode, reason, 0, true}}, true);
}

void TDM::StopAll()
{
    // control_ stops the Players before their channels are removed.
    if (channelCheck_)
        channelCheck_->stop();
    stopMonitoring();
    control_->StopAll();
    channels_->removeAll();
    // The inputs keep their own references: the encoder may still read.
    Players.clear();
    // An empty Ini tells RefreshSettings and the control reload that no profile runs.
    Ini = TMemIniFile();
}

void TDM::ReRunMosaic()
{
    if (ended_)
        return;
    RestartPlan plan;
    plan.stopAll = [this] { StopAll(); };
    plan.releaseForSuccessor = [this] {
        // The successor binds the same mailbox and port at once.
        MailSlot->SetActive(false);
        monitoring_->closeEndpoint();
        output_->abort();
        FFEncoder.Abort();
        output_ = std::make_unique<OutputSetup>();
        if (OnReleaseForSuccessor)
            OnReleaseForSuccessor();
    };
    // RestartProgram, when set, replaces this program and its arguments.
    plan.program = RestartProgram.empty() ? platform::programFile() : RestartProgram;
    // Without an instance name the successor gets no argument at all, as the
    // program was started.
    if (!RestartProgram.empty())
        plan.arguments = RestartArguments;
    else if (!InstanceName.empty())
        plan.arguments = {InstanceName};
    // In place, the stop and the release run here and the end carries restartInPlace, code 4
    // should that restart fail.
    if (RestartInPlace) {
        // The program starts itself again once the end is reported; what the
        // new image takes again is free by then.
        plan.stopAll();
        plan.releaseForSuccessor();
        RunEnd end{kExitStopped, "Restarting in place", 0, true};
        end.restartInPlace = true;
        act(RunEndDecision{RunEndDecision::Action::End, end}, true);
        return;
    }
    const auto started = tv::ReRunMosaic(plan);
    if (!started)
        LogEvent(started.error(), kEventLogError);
    // Either way this process ends with code 4; the reason names the successor's pid or the
    // failure.
    EndRun(kExitStopped, started ? "Restarted as process " + std::to_string(started.value())
                                 : "The restart failed: " + started.error());
}

void TDM::TChangerTimer() { control_->TChangerTimer(); }
void TDM::ChangeOne() { control_->ChangeOne(); }
int TDM::NextFreeSource() const { return control_->NextFreeSource(); }

void TDM::AssignSourceToPlayer(int PlayerID, int SourceID)
{
    // PlayerID is a slot: the pin goes to the player shown there, whose record then carries it for
    // the control API's facts.
    control_->AssignSourceToPlayer(PlayerID, SourceID);
    const int p = control_->slotTag(PlayerID);
    if (p >= 0 && p < static_cast<int>(Players.size()))
        Players[p].AssignedSource = SourceID;
}

int TDM::PlayerInSlot(int Slot) const { return control_->slotTag(Slot); }

void TDM::RefreshSettings()
{
    // Without a running profile, or with a file that cannot be read, nothing changes; otherwise
    // only the rotation's interval, mode and source count are applied.
    if (Ini.FileName().empty())
        return;
    auto image = TMemIniFile::Open(Ini.FileName());
    if (!image)
        return;
    Ini = std::move(image.value());
    const ProfileSettings s = readProfile(Ini);
    ChangeMode = s.changeMode;
    control_->applySettings(s.changeInterval, s.changeMode, s.sourcesCount);
}

void TDM::startMonitoring(const MonitorSettings& settings)
{
    CellMonitor::Host host;
    host.slotCount = [this] { return control_->players(); };
    host.playerInSlot = [this](int slot) { return control_->slotTag(slot); };
    host.player = [this](int player) {
        CellMonitor::PlayerInfo info;
        const PlayerSupervisor* pool = control_->supervisor();
        // A player beyond the pool gets an empty info, apart from its size.
        if (pool && player < pool->players()) {
            info.source = pool->source(player);
            info.pid = pool->processId(player);
            info.restarts = pool->restarts(player);
            // Title and URL come from the current Ini, so they follow RefreshSettings.
            const ProfileSource src = readSource(Ini, info.source);
            info.title = src.title;
            info.url = src.url;
        }
        if (player < static_cast<int>(Players.size())) {
            info.width = Players[player].Width;
            info.height = Players[player].Height;
        }
        return info;
    };
    host.output = [this] {
        CellMonitor::OutputFigures f;
        f.frames = outputFrames_;
        // A negative byte count shows as 0.
        f.bytesWritten = static_cast<std::uint64_t>(std::max<std::int64_t>(outputBytes_, 0));
        if (OutputThread* http = output_->http()) {
            f.http = true;
            f.httpClients = http->clientCount();
            f.httpBytesSent = http->bytesSent();
        }
        // The watchdog's HeartBit counts as its seconds left.
        f.watchdogSecondsLeft = control_->HeartBit();
        for (const OutputSetup::Figures& o : output_->figures())
            f.destinations.push_back(DestinationReport{o.number, o.scheme, media::outputStateKey(o.state), o.bytes,
                                                       o.reconnects, o.lastError});
        return f;
    };
    MonitorSetup::Run run;
    run.status = channels_->status();
    run.players = static_cast<int>(Players.size());
    run.profile = Profile;
    run.instance = InstanceName;
    // MonitorListen, when set, overrides the profile's listen address.
    run.listen = MonitorListen.empty() ? settings.listen : MonitorListen;
    run.preview = &FFEncoder.Preview();
    run.control = controlHost();
    monitoring_->start(settings, std::move(run), *inputs_, std::move(host));
}

ControlApi::Host TDM::controlHost()
{
    ControlApi::Host host;
    host.facts = [this] {
        ControlApi::Facts f;
        // The profile's values are read again on each call, so they follow RefreshSettings.
        const ProfileSettings s = readProfile(Ini);
        for (int slot = 0; slot < control_->players(); ++slot) {
            const int p = control_->slotTag(slot);
            // One pin per slot: the pin of the player shown there, 0 for a slot without a record.
            f.pins.push_back(p >= 0 && p < static_cast<int>(Players.size()) ? Players[p].AssignedSource : 0);
        }
        // With no pool no sources are reported; titles are listed up to kMaxListedSources.
        f.sources = f.pins.empty() ? 0 : std::max(0, s.sourcesCount);
        for (int k = 1; k <= std::min(f.sources, ControlApi::kMaxListedSources); ++k)
            f.sourceTitles.push_back(readSource(Ini, k).title);
        f.changeMode = ChangeMode;
        f.changeInterval = s.changeInterval;
        return f;
    };
    host.assign = [this](int slot, int source) { AssignSourceToPlayer(slot, source); };
    host.changeNow = [this] { TChangerTimer(); };
    host.reload = [this]() -> Status {
        // OnReloadAsked, when set, takes the reload over entirely.
        if (OnReloadAsked)
            return OnReloadAsked();
        if (Ini.FileName().empty())
            return fail("no profile is running");
        // RefreshSettings keeps what it has when the file cannot be read:
        // say so instead.
        if (auto image = TMemIniFile::Open(Ini.FileName()); !image)
            return fail("the profile cannot be read: " + image.error());
        RefreshSettings();
        return {};
    };
    host.stop = [this](const std::string& reason) {
        // The answer reaches the client before the end takes the endpoint.
        QTimer::singleShot(kControlStopDelayMs, context_.get(), [this, reason] { EndRun(kExitRequestedStop, reason); });
    };
    host.event = [this](const std::string& text, bool refused) {
        // Refused control requests are logged as warnings, the others as information.
        LogEvent(text, refused ? kEventLogWarning : kEventLogInformation);
        if (OnControlEvent)
            OnControlEvent(text);
    };
    return host;
}

void TDM::stopMonitoring() { monitoring_->stop(); }

} // namespace tv
