/*
 * Holds the state shared between a player's owner and its stage threads: filter texts, hooks, the
 * probe, the last error and the counters. Each text has an atomic version that setText() bumps
 * under textMutex_. A stage's TextView compares versions without locking and copies the text only
 * after a bump. Each hook has its own mutex, held while the hook runs. The on-switches are read
 * both before and after taking that lock.
 */
#include "media/PlayerOutlets.h"

#include <cmath>

namespace tv::media {

bool PlayerOutlets::TextView::take(const PlayerOutlets& outlets, bool video)
{
    const std::atomic<uint64_t>& version = video ? outlets.videoVersion_ : outlets.audioVersion_;
    // Matching versions mean nothing changed, so no lock is taken. version_ starts at ~0, so the
    // first call always copies.
    if (version.load() == version_)
        return false;
    std::lock_guard lock(outlets.textMutex_);
    text_ = video ? outlets.videoText_ : outlets.audioText_;
    // This load happens under the same lock that guards the increment, so the version always
    // matches the copied text.
    version_ = version.load();
    return true;
}

void PlayerOutlets::setText(std::string& field, std::atomic<uint64_t>& version, const std::string& text)
{
    std::lock_guard lock(textMutex_);
    // Setting the same text again does not bump the version, so stages do not rebuild their filter
    // chains.
    if (text == field)
        return;
    field = text;
    ++version;
}

std::string PlayerOutlets::videoText() const
{
    std::lock_guard lock(textMutex_);
    return videoText_;
}

std::string PlayerOutlets::audioText() const
{
    std::lock_guard lock(textMutex_);
    return audioText_;
}

void PlayerOutlets::setLastError(const std::string& text)
{
    std::lock_guard lock(textMutex_);
    lastError_ = text;
}

std::string PlayerOutlets::lastError() const
{
    std::lock_guard lock(textMutex_);
    return lastError_;
}

void PlayerOutlets::setFrameHook(FrameHook hook)
{
    std::lock_guard lock(frameHookMutex_);
    frameHook_ = std::move(hook);
}

void PlayerOutlets::setAudioHook(AudioHook hook)
{
    std::lock_guard lock(audioHookMutex_);
    audioHook_ = std::move(hook);
}

void PlayerOutlets::setProbe(PictureProbe probe)
{
    std::lock_guard lock(probeMutex_);
    probe_ = std::move(probe);
}

void PlayerOutlets::probe(const AVFrame* decoded)
{
    std::lock_guard lock(probeMutex_);
    if (probe_)
        probe_(decoded);
}

void PlayerOutlets::handPicture(const AVFrame* frame, double seconds, int64_t arrivalUs, int64_t decodedUs)
{
    // The unlocked check skips the lock while the hook is off. The check under the lock also stops
    // a call after the hook is switched off.
    if (!frameHookOn)
        return;
    std::lock_guard lock(frameHookMutex_);
    if (!frameHook_ || !frameHookOn)
        return;
    TFFPicture picture;
    // The planes are borrowed pointers into the frame, not copies of its pixels.
    for (int i = 0; i < 3; ++i) {
        picture.data[i] = frame->data[i];
        picture.linesize[i] = frame->linesize[i];
    }
    // Rounds seconds to microseconds: 1.5 becomes 1500000.
    picture.sourceUs = static_cast<int64_t>(std::llround(seconds * 1e6));
    picture.arrivalUs = arrivalUs;
    picture.decodedUs = decodedUs;
    frameHook_(picture, static_cast<AVPixelFormat>(frame->format), frame->width, frame->height, frame->pts);
}

void PlayerOutlets::handSound(const AVFrame* frame)
{
    if (!audioHookOn)
        return;
    const auto format = static_cast<AVSampleFormat>(frame->format);
    const int channels = frame->ch_layout.nb_channels;
    // A planar format hands on only data[0], one plane. An interleaved format's data[0] holds
    // every channel.
    const int planes = av_sample_fmt_is_planar(format) ? 1 : channels;
    const int size = av_get_bytes_per_sample(format) * frame->nb_samples * planes;
    // A zero size, from a format with no bytes per sample or a frame with no samples, is not
    // handed to the hook.
    if (size <= 0)
        return;
    std::lock_guard lock(audioHookMutex_);
    if (!audioHook_ || !audioHookOn)
        return;
    audioHook_(frame->pts, frame->data[0], size, frame->sample_rate, channels);
}

void PlayerOutlets::countDecodeError(int sendResult)
{
    // EAGAIN (decoder full) and EOF (already draining) are not counted as errors.
    if (sendResult < 0 && sendResult != AVERROR(EAGAIN) && sendResult != AVERROR_EOF)
        ++decodeErrors;
}

void PlayerOutlets::countDamaged(const AVFrame* frame)
{
    if (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))
        ++decodeErrors;
}

} // namespace tv::media
