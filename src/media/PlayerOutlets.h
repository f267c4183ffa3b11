#pragma once
// PlayerOutlets: what the owner of a TFFPlayer sets and reads while its
// playbacks run: the filter texts, the frame hook, the audio hook and the
// picture probe with their switches, the last error text and the counters.
// The playback stages read and call them on their own threads; the owner
// sets them from any thread.
//
// Locks: one per hook (held while that hook runs, so that a hook removed is
// not called again once the setter returns) and one for the texts. A stage
// never holds two of them at once, and a hook must not call back into the
// component.

#include "media/LibAV.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace tv {

// A picture handed to the frame hook: three planes and their line sizes in
// bytes (a line size may exceed the visible width when rows are padded).
// With it, its times: in the source, and on the monotonic clock when its
// first packet came out of the demuxer and when it was decoded (all in
// microseconds; 0: unknown).
struct TFFPicture {
    const uint8_t* data[3] = {nullptr, nullptr, nullptr};
    int linesize[3] = {0, 0, 0};
    int64_t sourceUs = 0;
    int64_t arrivalUs = 0;
    int64_t decodedUs = 0;
};

} // namespace tv

namespace tv::media {

class PlayerOutlets {
public:
    using FrameHook = std::function<void(const TFFPicture& picture, AVPixelFormat pixFmt, int width, int height,
                                         int64_t pts)>;
    using AudioHook = std::function<void(int64_t pts, const uint8_t* sample, int size, int sampleRate,
                                         int channels)>;
    using PictureProbe = std::function<void(const AVFrame* decoded)>;

    // A filter text as one stage sees it: take() renews `text` when the
    // owner has changed it since the stage last looked.
    class TextView {
    public:
        bool take(const PlayerOutlets& outlets, bool video);
        const std::string& text() const { return text_; }

    private:
        uint64_t version_ = ~uint64_t{0};
        std::string text_;
    };

    void setVideoText(const std::string& text) { setText(videoText_, videoVersion_, text); }
    void setAudioText(const std::string& text) { setText(audioText_, audioVersion_, text); }
    std::string videoText() const;
    std::string audioText() const;
    void setLastError(const std::string& text);
    std::string lastError() const;

    void setFrameHook(FrameHook hook);
    void setAudioHook(AudioHook hook);
    void setProbe(PictureProbe probe);
    std::atomic<bool> frameHookOn{false};
    std::atomic<bool> audioHookOn{false};
    // A live source's pictures wait for their time on the playback's clock;
    // off: each goes to the frame hook as soon as it is decoded.
    std::atomic<bool> paceLive{true};

    // Stages: each calls its handler under the handler's lock, when it is
    // set (and switched on, for the hooks).
    void probe(const AVFrame* decoded);
    void handPicture(const AVFrame* frame, double seconds, int64_t arrivalUs, int64_t decodedUs);
    void handSound(const AVFrame* frame);

    // A packet the decoder refused, a picture or sound it marked as damaged.
    void countDecodeError(int sendResult);
    void countDamaged(const AVFrame* frame);

    std::atomic<uint64_t> picturesShown{0};
    std::atomic<uint64_t> picturesDropped{0};
    std::atomic<uint64_t> bytesReceived{0};
    std::atomic<uint64_t> decodeErrors{0};

private:
    void setText(std::string& field, std::atomic<uint64_t>& version, const std::string& text);

    mutable std::mutex textMutex_;
    std::atomic<uint64_t> videoVersion_{0};
    std::atomic<uint64_t> audioVersion_{0};
    std::string videoText_;
    std::string audioText_;
    std::string lastError_;

    std::mutex frameHookMutex_;
    FrameHook frameHook_;
    std::mutex audioHookMutex_;
    AudioHook audioHook_;
    std::mutex probeMutex_;
    PictureProbe probe_;
};

} // namespace tv::media
