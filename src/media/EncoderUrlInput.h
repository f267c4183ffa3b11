#pragma once
// EncoderUrlInput: an input opened by URL (any file or URL libavformat
// reads) with FFmpeg command-line input options. Opening happens on the
// caller's thread and may block as long as the source takes to answer
// (unless ReadTimeout or abort ends it); the reading thread then demuxes and
// decodes the best video and audio stream, paced by the packets' timestamps
// with "-re" and as fast as the source delivers without it. Picture
// timestamps always increase (see kMaxTimestampJumpUs). Decoded pictures
// that change size or format midway are converted to the size and format
// the input was opened with, so the graph never sees a surprise.
//
// A kept source (Recovery::enabled, the main source of a live wall) never
// ends and never fails the task: the first open is given up after
// Recovery::attemptMs; a source that cannot be opened, stalls (no packet for
// stallMs), fails or ends is opened again on the reading thread, after a
// pause that backs off while it keeps failing. Meanwhile its area keeps the
// last picture and, after slateAfterMs, shows the slate; its sound (when it
// had sound at the start) goes on as silence, so the output never waits for
// it. A kept source that can seek (a file) is paced in real time by its
// timestamps, so it plays at its speed; a live source is read as it arrives.

#include "platform/Result.h"
#include "media/EncoderInput.h"
#include "media/OptionText.h"
#include "media/SourceDemuxer.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

namespace tv::media {

class EncoderUrlInput final : public EncoderInput {
public:
    static constexpr int64_t kMicroseconds = 1000000;
    // A picture stamped this much after the previous one, or not after it,
    // is a discontinuity (live sources restart, transport-stream clocks wrap
    // every 26.5 hours); the pictures then go on one frame period apart.
    static constexpr int64_t kMaxTimestampJumpUs = 10 * kMicroseconds;
    // Real-time pacing starts again from the packet at hand when it is due
    // further ahead than this, or is this late (a jump, a stall).
    static constexpr int64_t kMaxPacingDriftUs = kMicroseconds;
    // Paced no further than this from its first packet (30 days).
    static constexpr int64_t kMaxPacingSpanUs = int64_t(30) * 24 * 3600 * kMicroseconds;
    // A kept source that never opened shows pictures of this size unless
    // Recovery names one.
    static constexpr int kFallbackWidth = 720;
    static constexpr int kFallbackHeight = 576;
    // Silence of a kept source goes out in blocks of this length.
    static constexpr int kSilenceBlockMs = 20;
    // A kept source from which no packet came for this long plays silence.
    static constexpr int kSilenceAfterMs = 300;

    struct Recovery {
        bool enabled = false;
        int attemptMs = 10000;        // an open not done by then is given up
        int firstAttemptMs = 5000;    // the same for the open inside open()
        int stallMs = 2000;           // no packet this long: the source has stalled
        int slateAfterMs = 2000;      // the last picture this long, then the slate
        int retryFirstMs = 1000;      // pause before the first new attempt
        int retryMaxMs = 30000;       // the pause doubles up to this while attempts fail quickly
        int healthyRunMs = 30000;     // a source read this long starts the pauses again
        int width = 0, height = 0;    // picture size when the first open fails (0: kFallback*)
        // The slate for pictures of w x h: packed yuv420p (empty: black).
        // Called on the input's threads.
        std::function<std::vector<uint8_t>(int w, int h)> slate;
        // What happened to the source (lost, back), for the log; input's threads.
        std::function<void(const std::string& text, bool lost)> event;
    };

    struct OpenSettings {
        int readTimeoutMs = -1;                        // <= 0: none
        const std::atomic<bool>* abort = nullptr;      // ends a blocking open or read
        std::function<void(AVFormatContext*)> beforeFindStreamInfo;
        Recovery recovery;
    };

    static Result<std::unique_ptr<EncoderInput>> open(const std::string& url,
                                                      const std::vector<OptionItem>& options,
                                                      const OpenSettings& settings);
    ~EncoderUrlInput() override;

    std::string describe() const override { return url_; }
    const VideoFormat* video() const override { return videoStream_ >= 0 ? &videoFormat_ : nullptr; }
    const AudioFormat* audio() const override { return audioStream_ >= 0 ? &audioFormat_ : nullptr; }
    bool realTime() const override { return realTime_ || recovery_.enabled; }

private:
    EncoderUrlInput() = default;
    void read() override;
    static int interrupted(void* opaque);
    // Opens the source and its decoders, given up after `limitMs` (0: no
    // limit); the formats are fixed by the first open that succeeds.
    Status openSource(int limitMs);
    void closeSource();
    // Reads the open source until it ends; the reason it ended ("" at its
    // end, or an error), or nullopt when the input was stopped.
    std::optional<std::string> readSource();
    void keepSource();
    void keepAlive();
    bool pace(const AVPacket* pkt);
    bool decode(AVCodecContext* dec, const AVPacket* pkt, bool video);
    bool deliverVideo(av::FramePtr frame);
    bool deliverSlate();
    bool deliverSilence(int64_t samples);
    int64_t continuous(int64_t us);
    static int64_t nowMs();

    std::string url_;
    const std::atomic<bool>* openAbort_ = nullptr;
    const AVInputFormat* format_ = nullptr;
    av::DictPtr options_;
    std::set<std::string> given_;
    std::function<void(AVFormatContext*)> beforeFindStreamInfo_;
    Recovery recovery_;
    std::atomic<int64_t> deadlineMs_{0};   // blocking calls give up after this (0: never)

    SourceDemuxer source_;
    bool formatsFixed_ = false;
    int videoStream_ = -1;   // of the first open; afterwards 0 when there is video
    int audioStream_ = -1;
    int openVideo_ = -1;     // of the open source
    int openAudio_ = -1;
    av::CodecContextPtr videoDec_;
    av::CodecContextPtr audioDec_;
    VideoFormat videoFormat_;
    AudioFormat audioFormat_;
    bool realTime_ = false;
    int64_t firstDts_ = AV_NOPTS_VALUE;   // microseconds, pacing origin
    std::chrono::steady_clock::time_point paceStart_;
    int64_t startTime_ = 0;               // microseconds subtracted from every timestamp
    av::SwsContextPtr sws_;
    int64_t lastVideoUs_ = AV_NOPTS_VALUE;
    int64_t videoOffsetUs_ = 0;

    // Between the reading thread and the keeper of a kept source.
    std::atomic<int64_t> lastPictureMs_{0};
    std::atomic<int64_t> lastSoundMs_{0};
    std::atomic<int64_t> lastPacketMs_{0};
    std::atomic<bool> slateShown_{false};
    std::thread keeper_;
    std::mutex keeperMutex_;
    std::condition_variable keeperWake_;
    bool keeperStop_ = false;
};

} // namespace tv::media
