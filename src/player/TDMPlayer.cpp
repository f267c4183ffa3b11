/*
 * Runs a Player process: it parses its arguments, opens the picture channel, the optional sound
 * channel, the status block and the mail slot, then drives a media player through a timer-stepped
 * state machine. Each tick publishes counters and moves State one step, from open wanted through
 * opening, opened and frame hook on to running; the player's callbacks send State back to open
 * wanted after a failure, stop or end. Pictures pass a delay line of slots into the picture ring,
 * sound goes to the meter and the sound channel, and a Close mail starts a two-tick shutdown
 * ending in _exit.
 */
#include "player/TDMPlayer.h"

#include "common/LibAVPath.h"
#include "common/LogEvent.h"
#include "common/UrlText.h"
#include "platform/InstallLayout.h"
#include "player/TitleFilter.h"
#include "player/TitleFont.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>

namespace tv {

namespace {

const char* const kCloseCommand = "Close";

// Copies `rows` rows of `rowBytes` from a plane with line size `linesize`.
void copyPlane(std::uint8_t* dst, const std::uint8_t* src, int linesize, std::size_t rowBytes, int rows)
{
    // Rows without padding are contiguous in both buffers, so one copy does it.
    if (static_cast<std::size_t>(linesize) == rowBytes) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        std::memcpy(dst, src, rowBytes);
        dst += rowBytes;
        src += linesize;
    }
}

} // namespace

TDMPlayer::TDMPlayer(QObject* parent) : QObject(parent)
{
    ExitProcess = [](int exitCode) {
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit skips destructors and atexit handlers and does not flush stdio, hence the flushes
        // first.
        _exit(exitCode);
    };
}

TDMPlayer::~TDMPlayer()
{
    // The mail slot stops before the player does.
    DataModuleDestroy();
    FFPlayer.Stop();
}

void TDMPlayer::LogEvent(const std::string& text, std::uint16_t eventType)
{
    WriteEventLog(text, eventType);
}

// Returns the exit code when the Player cannot run, or nothing when it runs on under the timer.
std::optional<int> TDMPlayer::DataModuleCreate(const std::vector<std::string>& args)
{
    Result<TPlayerArguments> parsed = ParsePlayerArguments(args);
    if (!parsed) {
        LogEvent(parsed.error());
        return kExitCode;
    }
    Args = parsed.value();
    Args.URL = TakeSourceUrl(Args.URL);

    Result<std::unique_ptr<TShareFileMap>> frames = TShareFileMap::Create(Args.MFile, false, 0);
    if (!frames) {
        LogEvent(frames.error());
        return kExitCode;
    }
    MM = std::move(frames.value());
    // A channel object without shared data counts as a missing channel.
    if (!MM->SharedData) {
        LogEvent("Channel not found : " + Args.MFile);
        return kExitCode;
    }
    // Without its audio channel a Player still shows pictures; the engine
    // plays silence for it.
    Result<std::unique_ptr<TAudioShare>> sound = TAudioShare::Create("A" + Args.MFile, false, 0);
    if (sound)
        MMA = std::move(sound.value());
    else
        LogEvent(sound.error());

    // What the engine wants told; a Player without the block tells nothing.
    Result<std::unique_ptr<PlayerStatusBlock>> status = PlayerStatusBlock::open(Args.MFile);
    if (status)
        Status = std::move(status.value());
    else
        LogEvent(status.error(), kEventLogWarning);
    if (Status) {
        // This process's pid goes to the block as its writer.
        Status->setWriter(::getpid());
        // A Player started again goes on with the numbers where the last stopped.
        ring_.continueFrom(Status->newest());
        meterSound_ = (Status->engineFlags() & PlayerStatusBlock::kDecodeSoundForMeter) != 0;
    }

    // With sound a picture passes kDelaySlots slots before it is sent (see FFPlayerFrameHook);
    // without, one slot sends each picture at once.
    MS.assign(Args.HasAudio ? kDelaySlots : 1, {});
    msTimes_.assign(MS.size(), {});
    msIndex = 0;

    const TitleFont font = findTitleFont(Args.FontName, platform::InstallLayout::current().fontsFolder());
    TitleFontFile = font.path;
    if (font.fallback)
        LogEvent("Font not found : " + Args.FontName + ".ttf, the title uses " + font.path,
                 kEventLogInformation);

    // A failed load is logged but not fatal; the Player runs on and the timer keeps trying to
    // open.
    if (!FFPlayer.LoadAVLib(LibAVPath())) {
        LogEvent(FFPlayer.LastErrMsg());
        LogEvent("Error loading LibAV");
    }
    FFPlayer.SetDisableAudio(!DecodesSound());
    FFPlayer.SetLightDecoding({Args.OutWidth, Args.OutHeight, Args.LightDecoding});
    // The probe runs only when there is a block to report its verdict to.
    if (Status)
        FFPlayer.SetPictureProbe([this](const AVFrame* picture) {
            const media::PictureProbe::Verdict v = probe_.look(picture);
            Status->notePictureContent(v.changed, v.light, PlayerStatusBlock::nowMs());
        });
    FFPlayer.OnBeforeFindStreamInfo = [this](AVFormatContext* c) { FFPlayerBeforeFindStreamInfo(c); };
    FFPlayer.OnFileOpen = [this](int64_t d, int fw, int fh, int& sw, int& sh) { FFPlayerFileOpen(d, fw, fh, sw, sh); };
    FFPlayer.OnOpenFailed = [this] { FFPlayerOpenFailed(); };
    FFPlayer.OnState = [this](TPlayState s) { FFPlayerState(s); };
    FFPlayer.SetFrameHookHandler([this](const TFFPicture& p, AVPixelFormat f, int w, int h, int64_t pts) {
        FFPlayerFrameHook(p, f, w, h, pts);
    });
    FFPlayer.SetAudioHookHandler([this](int64_t pts, const uint8_t* s, int size, int rate, int ch) {
        FFPlayerAudioHook(pts, s, size, rate, ch);
    });

    MailSlot.SetCheckInterval(kMailSlotCheckInterval);
    MailSlot.OnNameRefused = [this](TALMailSlot&, const QString&) { LogEvent(TALMailSlot::kNameRefusedText); };
    MailSlot.OnNewMessage = [this](TALMailSlot& s, const QString& c, const QString& u, const QString& t) {
        MailSlotNewMessage(s, c, u, t);
    };
    MailSlot.SetMailBox(QString::fromStdString(Args.MFile));
    MailSlot.SetActive(true);
    // No mail slot: the Player gives up with the exit code.
    if (!MailSlot.Active()) {
        LogEvent("MailSlot not oppened : " + Args.MFile);
        return kExitCode;
    }

    State = kStateOpenWanted;
    Timer.setInterval(kTimerInterval);
    QObject::connect(&Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    Timer.start();
    // A first tick at once, so opening starts without waiting one interval.
    TimerTimer();
    return std::nullopt;
}

void TDMPlayer::DataModuleDestroy()
{
    MailSlot.SetActive(false);
}

void TDMPlayer::setSourceState(PlayerStatusBlock::SourceState state)
{
    if (Status)
        Status->setSourceState(state);
}

void TDMPlayer::publishCounters()
{
    if (!Status)
        return;
    // The block gets only the growth since the last call: 5000 bytes now after 3000 published adds
    // 2000.
    const std::uint64_t bytes = FFPlayer.BytesReceived();
    const std::uint64_t errors = FFPlayer.DecodeErrors();
    Status->addReceived(bytes - bytesPublished_, errors - errorsPublished_);
    bytesPublished_ = bytes;
    errorsPublished_ = errors;
    // Every picture that reached the output stage was either handed on or
    // dropped as late.
    const std::uint64_t late = FFPlayer.PicturesDropped();
    const std::uint64_t decoded = FFPlayer.PicturesShown() + late;
    Status->addDecoded(decoded - decodedPublished_, late - latePublished_);
    decodedPublished_ = decoded;
    latePublished_ = late;
}

void TDMPlayer::TimerTimer()
{
    publishCounters();
    // The close states rank above all others, which the < and >= tests in the callbacks rely on.
    switch (State) {
    case kStateOpenWanted:
        // Opening waits in the default case until FFPlayerFileOpen or FFPlayerOpenFailed gives a
        // verdict.
        State = kStateOpening;
        // Tries within a streak of failures leave "open failed" standing.
        if (!openFailureLogged_)
            setSourceState(PlayerStatusBlock::SourceState::Opening);
        // A refusal (libraries not loaded) gives no verdict: State stays 1.
        FFPlayer.TryOpen(Args.URL);
        break;
    case kStateOpened:
        // The hooks go on one tick apart: pictures first, then sound.
        FFPlayer.SetFrameHook(true);
        State = kStateFrameHookOn;
        break;
    case kStateFrameHookOn:
        FFPlayer.SetAudioHook(DecodesSound());
        State = kStateRunning;
        break;
    case kStateCloseReceived:
        // First close step: no more mail is taken and the next tick comes after
        // kCloseTimerInterval.
        State = kStateClosing;
        MailSlot.SetActive(false);
        Timer.start(kCloseTimerInterval);
        break;
    case kStateClosing:
        Timer.stop();
        try {
            // Hooks are switched off before their handlers are cleared, and the player stops
            // before its libraries are unloaded.
            FFPlayer.SetFrameHook(false);
            FFPlayer.SetAudioHook(false);
            FFPlayer.SetFrameHookHandler(nullptr);
            FFPlayer.SetAudioHookHandler(nullptr);
            FFPlayer.Stop();
            FFPlayer.UnloadAVLib();
        } catch (const std::exception&) {
            LogEvent("Error on close!");
        }
        // Exits even when the teardown threw.
        ExitProcess(kExitCode);
        break;
    default:
        break;
    }
}

void TDMPlayer::FFPlayerBeforeFindStreamInfo(AVFormatContext* formatContext)
{
    // Caps how long the stream is analysed before it starts.
    formatContext->max_analyze_duration = kMaxAnalyzeDuration;
    // While closing the title stays off.
    if (State < kStateCloseReceived)
        FFPlayer.SetVideoFilters(VideoFilterText(Args, TitleFontFile));
    FFPlayer.SetAudioFilters(kAudioFilterText);
}

void TDMPlayer::FFPlayerFileOpen(int64_t, int, int, int&, int&)
{
    // A close is never undone by a late verdict.
    if (State >= kStateCloseReceived)
        return;
    State = kStateOpened;
    setSourceState(PlayerStatusBlock::SourceState::Playing);
    if (Status)
        Status->addOpen();
    // A success after a logged failure ends the streak, so the next failure is logged again.
    if (openFailureLogged_) {
        openFailureLogged_ = false;
        LogEvent("Source opened again : " + urlWithoutCredentials(Args.URL), kEventLogInformation);
    }
}

void TDMPlayer::FFPlayerOpenFailed()
{
    if (State >= kStateCloseReceived)
        return;
    // Back to open wanted: the next tick tries again.
    State = kStateOpenWanted;
    setSourceState(PlayerStatusBlock::SourceState::OpenFailed);
    if (Status)
        Status->addOpenFailure();
    // The source is tried again every tick: only the first failure of a
    // streak is worth a line.
    if (!openFailureLogged_) {
        openFailureLogged_ = true;
        LogEvent(FFPlayer.LastErrMsg());
    }
}

void TDMPlayer::FFPlayerState(TPlayState playState)
{
    // Stop and End reopen the source on the next tick, unless a close is under way.
    if ((playState == TPlayState::Stop || playState == TPlayState::End) && State < kStateCloseReceived) {
        State = kStateOpenWanted;
        setSourceState(playState == TPlayState::End ? PlayerStatusBlock::SourceState::Ended
                                                    : PlayerStatusBlock::SourceState::Stopped);
    }
}

void TDMPlayer::FFPlayerFrameHook(const TFFPicture& picture, AVPixelFormat pixFmt, int width, int height, int64_t)
{
    if (pixFmt != AV_PIX_FMT_YUV420P || width <= 0 || height <= 0 || MS.empty())
        return;
    // Chroma planes are half size, rounded up: 1921x1081 gives 961x541.
    const int Cw = (width + 1) / 2;
    const int Ch = (height + 1) / 2;
    // Never read outside a plane: a row must hold the visible width.
    if (!picture.data[0] || !picture.data[1] || !picture.data[2] || picture.linesize[0] < width ||
        picture.linesize[1] < Cw || picture.linesize[2] < Cw)
        return;
    // The slot holds the three planes back to back without padding: Y, then U, then V.
    const std::size_t luma = static_cast<std::size_t>(width) * height;
    const std::size_t chroma = static_cast<std::size_t>(Cw) * Ch;

    std::vector<std::uint8_t>& slot = MS[msIndex];
    slot.resize(luma + 2 * chroma);
    copyPlane(slot.data(), picture.data[0], picture.linesize[0], width, height);
    copyPlane(slot.data() + luma, picture.data[1], picture.linesize[1], Cw, Ch);
    copyPlane(slot.data() + luma + chroma, picture.data[2], picture.linesize[2], Cw, Ch);
    msTimes_[msIndex] = {picture.sourceUs, picture.arrivalUs, picture.decodedUs, 0};

    // With sound the index moves on, so the slot sent below is the oldest, the picture stored
    // MS.size()-1 pictures earlier; without sound the single slot sends the picture just stored.
    if (Args.HasAudio)
        msIndex = (msIndex + 1) % static_cast<int>(MS.size());

    // A slot not yet filled (the delay line's first rounds) is empty and sends nothing.
    const std::vector<std::uint8_t>& out = MS[msIndex];
    // The channel refuses (and logs once) a picture larger than its block.
    if (out.empty() || !MM || !ring_.write(*MM, Status.get(), out.data(), out.size(), msTimes_[msIndex]))
        return;
    if (Status)
        Status->notePicture(PlayerStatusBlock::nowMs());
    // With a ring the engine takes each picture when it is due; the sound's
    // delay line counts pictures and wants them at their pace.
    FFPlayer.SetPaceLive(ring_.slotCount() == 0 || Args.HasAudio);
}

void TDMPlayer::FFPlayerAudioHook(int64_t, const uint8_t* sample, int size, int, int channels)
{
    if (!sample || size <= 0)
        return;
    // Peaks are measured whenever a block exists, even for sound that never reaches the channel.
    if (Status) {
        const std::int64_t now = PlayerStatusBlock::nowMs();
        const SoundPeaks::Level level = peaks_.add(sample, size, channels, now);
        Status->noteSound(level.left, level.right, level.loud, level.frames, now);
    }
    // Sound decoded only for the meter never reaches the audio channel.
    if (!MMA || !Args.HasAudio)
        return;
    bool updated = false;
    MMA->Write2SharedMem2(sample, size, updated);
}

void TDMPlayer::MailSlotNewMessage(TALMailSlot&, const QString&, const QString&, const QString& Text)
{
    // Any other text, or a second Close, is ignored.
    if (Text != QLatin1String(kCloseCommand) || State >= kStateCloseReceived)
        return;
    State = kStateCloseReceived;
    setSourceState(PlayerStatusBlock::SourceState::Closing);
    // Pictures get the scale-only filter for the rest of the run.
    FFPlayer.SetVideoFilters(ScaleOnlyFilterText(Args));
    // Restarting the timer makes the next tick, which takes the close steps, come after
    // kCloseTimerInterval.
    Timer.start(kCloseTimerInterval);
}

} // namespace tv
