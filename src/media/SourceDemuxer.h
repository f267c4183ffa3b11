#pragma once
// SourceDemuxer: one source opened for reading, as the Player's reader and
// the encoder's URL inputs both open theirs: the demuxer opened under an
// interrupt callback, a hook before the streams are analysed, the analysis,
// the best video stream and (when wanted) the best audio stream beside it
// chosen, every other stream discarded; and the decoders of the chosen
// streams opened on request.
//
// Owns the demuxer context. open() blocks the calling thread for as long as
// the source takes, unless the interrupt callback ends it; afterwards the
// object belongs to the thread that reads packets from context(). A failure
// names the step and carries libav's code; the caller words it for a person.

#include "media/LibAV.h"
#include "platform/Result.h"

#include <functional>
#include <optional>
#include <string>

namespace tv::media {

class SourceDemuxer {
public:
    struct Settings {
        const AVInputFormat* format = nullptr;    // null: probed
        AVIOInterruptCB interrupt{};
        // Around each blocking call (the open, the analysis): true as it
        // begins, false once it has returned.
        std::function<void(bool)> blocking;
        // After the open, before the analysis; false gives up (the caller
        // is being stopped).
        std::function<bool(AVFormatContext*)> beforeFindStreamInfo;
        bool audio = true;                        // choose an audio stream too
    };

    enum class Step { Open, BeforeAnalysis, Analysis, Streams };
    struct Failure {
        Step step = Step::Open;
        int code = 0;                             // libav's error code; 0 where there is none
    };

    // Opens `url`. `options` are the demuxer's options; what it did not take
    // is left in them.
    std::optional<Failure> open(const std::string& url, av::DictPtr& options, const Settings& settings);

    AVFormatContext* context() const { return ctx_.get(); }
    int videoStream() const { return video_; }    // -1: none
    int audioStream() const { return audio_; }    // -1: none (or not wanted)

    // The decoder of stream `index`: `threads` threads (0: libav's choice),
    // `options` handed to it (what it did not take is left there).
    Result<av::CodecContextPtr> openDecoder(int index, int threads, av::DictPtr* options = nullptr) const;

private:
    av::InputContextPtr ctx_;
    int video_ = -1;
    int audio_ = -1;
};

} // namespace tv::media
