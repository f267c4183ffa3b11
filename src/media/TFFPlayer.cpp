/*
 * Runs one Playback at a time. TryOpen builds it from the URL, a credential-free copy of the URL,
 * the audio choice and outlets_, then wires its events and starts it; Stop stops it and drops it.
 * Events raised on playback threads become calls queued to the player's Qt thread by post, which
 * drops them once their playback is no longer current. opening_ refuses a second TryOpen until the
 * open has succeeded, failed or been stopped. Filter texts, hooks, the probe and the last error
 * live in outlets_, which each new Playback receives.
 */
#include "media/TFFPlayer.h"

#include "common/UrlText.h"
#include "media/LibAVLoader.h"
#include "media/PlayerStages.h"

#include <QMetaObject>

namespace tv {

using media::Playback;

TFFPlayer::TFFPlayer(QObject* parent) : QObject(parent) {}

TFFPlayer::~TFFPlayer()
{
    Stop();
}

bool TFFPlayer::LoadAVLib(const std::string& folder)
{
    (void)folder;
    const Status matching = checkLibraryVersions(linkedLibraryVersions());
    if (!matching)
        outlets_.setLastError(matching.error());
    loaded_ = matching.ok();
    return loaded_;
}

void TFFPlayer::UnloadAVLib()
{
    Stop();
    loaded_ = false;
}

std::string TFFPlayer::LastErrMsg() const { return outlets_.lastError(); }
void TFFPlayer::SetVideoFilters(const std::string& text) { outlets_.setVideoText(text); }
std::string TFFPlayer::VideoFilters() const { return outlets_.videoText(); }
void TFFPlayer::SetAudioFilters(const std::string& text) { outlets_.setAudioText(text); }
std::string TFFPlayer::AudioFilters() const { return outlets_.audioText(); }
void TFFPlayer::SetFrameHookHandler(FrameHook hook) { outlets_.setFrameHook(std::move(hook)); }
void TFFPlayer::SetAudioHookHandler(AudioHook hook) { outlets_.setAudioHook(std::move(hook)); }
void TFFPlayer::SetPictureProbe(PictureProbe probe) { outlets_.setProbe(std::move(probe)); }

template <typename F>
void TFFPlayer::post(const std::weak_ptr<Playback>& playback, F&& f)
{
    QMetaObject::invokeMethod(
        this,
        [this, playback, f = std::forward<F>(f)]() mutable {
            auto current = playback.lock();
            // Comparing with playback_ drops events from a playback that was stopped or replaced,
            // even while that object is still alive.
            if (!current || current != playback_)
                return;
            f();
        },
        Qt::QueuedConnection);
}

media::PlaybackEvents TFFPlayer::eventsFor(const std::shared_ptr<Playback>& playback)
{
    const std::weak_ptr<Playback> weak = playback;
    // The raw pointer is used only inside the queued call, which runs only while the weak pointer
    // still locks.
    Playback* p = playback.get();
    media::PlaybackEvents events;
    // Let the owner adjust the demuxer and the filter texts, on its thread,
    // while the reader waits.
    events.beforeFindStreamInfo = [this, weak, p](AVFormatContext* ctx) {
        // The flag is shared so that it outlives this frame if the queued call runs after the wait
        // has ended.
        auto done = std::make_shared<bool>(false);
        post(weak, [this, p, ctx, done] {
            if (!p->stopping && OnBeforeFindStreamInfo)
                OnBeforeFindStreamInfo(ctx);
            {
                std::lock_guard lock(p->waitMutex);
                *done = true;
            }
            p->waitCv.notify_all();
        });
        std::unique_lock lock(p->waitMutex);
        // If the queued call is dropped because the playback was replaced, only stopping ends this
        // wait; returning false then makes the open give up.
        p->waitCv.wait(lock, [&] { return *done || p->stopping.load(); });
        return !p->stopping;
    };
    events.openFailed = [this, weak] {
        post(weak, [this] {
            opening_ = false;
            if (OnOpenFailed)
                OnOpenFailed();
        });
    };
    events.opened = [this, weak](int64_t duration, int width, int height) {
        post(weak, [this, duration, width, height] {
            opening_ = false;
            int screenWidth = width;
            int screenHeight = height;
            if (OnFileOpen)
                OnFileOpen(duration, width, height, screenWidth, screenHeight);
        });
    };
    events.stopped = [this, weak] {
        post(weak, [this] {
            if (OnState)
                OnState(TPlayState::Stop);
        });
    };
    events.ended = [this, weak] {
        post(weak, [this] {
            if (OnState)
                OnState(TPlayState::End);
        });
    };
    return events;
}

bool TFFPlayer::TryOpen(const std::string& url)
{
    if (!loaded_) {
        outlets_.setLastError("the media libraries are not loaded");
        return false;
    }
    // A pending open is not replaced; a new TryOpen is refused until the pending one resolves.
    if (opening_)
        return false;
    Stop();
    auto playback = std::make_shared<Playback>(url, urlWithoutCredentials(url), !disableAudio_, outlets_);
    playback->events = eventsFor(playback);
    playback->lightDecoding = lightDecoding_;
    // playback_ is set before start() so that events posted by the new playback find it current.
    playback_ = playback;
    opening_ = true;
    playback->start();
    return true;
}

void TFFPlayer::Stop()
{
    if (playback_) {
        // After reset, any events still queued from this playback fail post's check and are
        // dropped.
        playback_->stop();
        playback_.reset();
    }
    opening_ = false;
}

} // namespace tv
