#pragma once
// TFFPlayer: the media player component of a Player process. It opens one
// source (any URL or file that libavformat opens) on a thread of its own,
// decodes video (and audio when not disabled) at the source's own pace, runs
// the decoded pictures through the video filter text and the sound through the
// audio filter text, and hands the results to the frame hook (yuv420p) and to
// the audio hook (whatever the audio text produces, normally 16-bit stereo
// 48 kHz). Nothing is ever displayed or played on a sound device.
//
// Threads: the object lives on its owner's thread, which must run a Qt event
// loop. Every event (OnBeforeFindStreamInfo, OnFileOpen, OnOpenFailed,
// OnState) is delivered on that thread; OnBeforeFindStreamInfo is called
// while the opening thread waits for it. Each playback runs as stages on
// threads of their own (media/PlayerStages.h: reader, video decoder, video
// output and, with sound, audio decoder with its output); the hooks and the
// probe are called on those threads. Events of a playback that has been
// stopped or replaced are dropped.
//
// Errors: an open that fails is reported by OnOpenFailed, LastErrMsg() then
// reading "Cannot open " + the URL without user name and password + ": " +
// the reason; a read error or a source that delivers nothing for
// Playback::kStallTimeoutMs (10 s) ends the playback with the play state
// Stop (LastErrMsg() "Reading ... stopped: ..."); the end of the source with End. A filter text
// that cannot be built leaves the hooks without pictures until it changes.

#include "media/DecodeEconomy.h"
#include "media/LibAV.h"
#include "media/PlayerOutlets.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace tv {

namespace media {
struct Playback;
struct PlaybackEvents;
}

enum class TPlayState { Play, Pause, Resume, Step, Stop, End };

class TFFPlayer : public QObject {
public:
    using FrameHook = media::PlayerOutlets::FrameHook;
    using AudioHook = media::PlayerOutlets::AudioHook;
    // Sees every decoded picture as the source gave it, before the filter
    // text, on the video output's thread.
    using PictureProbe = media::PlayerOutlets::PictureProbe;

    explicit TFFPlayer(QObject* parent = nullptr);
    ~TFFPlayer() override;

    // Events, on the owner's thread.
    std::function<void(AVFormatContext* formatContext)> OnBeforeFindStreamInfo;
    std::function<void(int64_t duration, int frameWidth, int frameHeight,
                       int& screenWidth, int& screenHeight)> OnFileOpen;
    std::function<void()> OnOpenFailed;
    std::function<void(TPlayState state)> OnState;

    // Checks that the linked FFmpeg libraries are the major versions this
    // program was built against. The folder is kept for reference only: the
    // system's libraries are linked normally. False: LastErrMsg() says why.
    bool LoadAVLib(const std::string& folder);
    void UnloadAVLib();
    bool AVLibLoaded() const { return loaded_; }
    std::string LastErrMsg() const;

    // Filter texts. The video text takes effect with the next decoded picture
    // (the graph is rebuilt); the audio text with the next audio chunk.
    void SetVideoFilters(const std::string& text);
    std::string VideoFilters() const;
    void SetAudioFilters(const std::string& text);
    std::string AudioFilters() const;

    // When set before an open, no audio stream is selected or decoded.
    void SetDisableAudio(bool disabled) { disableAudio_ = disabled; }
    bool DisableAudio() const { return disableAudio_; }

    // Hook handlers and their switches; any thread. A handler removed here is
    // not called again once the call returns.
    void SetFrameHookHandler(FrameHook hook);
    void SetAudioHookHandler(AudioHook hook);
    void SetFrameHook(bool enabled) { outlets_.frameHookOn = enabled; }
    void SetAudioHook(bool enabled) { outlets_.audioHookOn = enabled; }
    // Any thread; called whatever the hooks' switches say.
    void SetPictureProbe(PictureProbe probe);
    // Any thread. On (the default): a live source's pictures reach the frame
    // hook at the pace of their time stamps. Off: each as soon as it is
    // decoded, for a reader that keeps time itself.
    void SetPaceLive(bool paced) { outlets_.paceLive = paced; }

    // Starts opening `url` on the component's thread; the verdict arrives as
    // OnFileOpen or OnOpenFailed. False when refused at once (libraries not
    // loaded, or an open still under way): then no verdict follows. A
    // playback still running is stopped first.
    bool TryOpen(const std::string& url);

    // Stops the playback and waits for its threads. No event follows.
    void Stop();

    bool Opening() const { return opening_; }

    // How much decoding a small cell may leave out (see DecodeEconomy); set
    // before TryOpen, taken by the next playback.
    void SetLightDecoding(const media::DecodeEconomy::LightDecoding& light) { lightDecoding_ = light; }

    // Pictures handed to the frame hook (or that would have been, with the
    // hook off) and pictures dropped because they were late; since creation.
    uint64_t PicturesShown() const { return outlets_.picturesShown; }
    uint64_t PicturesDropped() const { return outlets_.picturesDropped; }
    // Bytes read from sources, and packets or pictures the decoders refused
    // or marked as damaged; since creation, every open counted. Any thread.
    uint64_t BytesReceived() const { return outlets_.bytesReceived; }
    uint64_t DecodeErrors() const { return outlets_.decodeErrors; }

private:
    media::PlaybackEvents eventsFor(const std::shared_ptr<media::Playback>& playback);
    template <typename F>
    void post(const std::weak_ptr<media::Playback>& playback, F&& f);

    media::PlayerOutlets outlets_;
    std::shared_ptr<media::Playback> playback_; // owner's thread only
    bool opening_ = false;                      // owner's thread only
    std::atomic<bool> loaded_{false};
    std::atomic<bool> disableAudio_{false};
    media::DecodeEconomy::LightDecoding lightDecoding_;   // owner's thread, before a playback starts
};

} // namespace tv
