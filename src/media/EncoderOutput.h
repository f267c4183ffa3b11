#pragma once
// EncoderOutput: the composition graph, the encoders and the destinations of
// one encoder task. Created by SetOutput on the caller's thread: it parses the
// -filter_complex text, binds its [k:v] labels to the task's inputs, builds
// and configures the graph, opens the video encoder and one audio encoder
// per "-map k:a" and prepares the first destination's muxer, applying every
// other option to the encoder, muxer or protocol that knows it. Further
// destinations (addOutput) share the graph; those whose option text is the
// same (same codecs, rates and muxer) share one encoding too, so the wall is
// composed once and each distinct encoding done once.
//
// Every destination is an OutputMuxer on a thread of its own: opening it,
// writing to it and its failures never hold up the task's thread or the
// other destinations. Encoding and graph errors end the task; a destination
// error ends only that destination (which is opened again after a pause).
// Errors are texts for a person.

#include "platform/Result.h"
#include "media/EncoderInput.h"
#include "media/EncoderOutputSettings.h"
#include "media/LibAV.h"
#include "media/OutputCounters.h"
#include "media/OutputFiles.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tv {
class TMemoryAccessAdapter;
}

namespace tv::media {

class OutputMuxer;
class PreviewTap;

class EncoderOutput {
public:
    static constexpr int kFallbackAudioFrameSamples = 1024;   // encoders without a fixed frame size
    static constexpr AVRational kDefaultFrameRate{25, 1};
    // Pictures up to this size are encoded on the task's thread alone.
    static constexpr int64_t kSingleThreadEncodePixels = 720 * 576;

    struct Destination {
        std::string url;                          // used when stream is null
        TMemoryAccessAdapter* stream = nullptr;
        void* privateData = nullptr;
        std::shared_ptr<OutputCounters> counters; // null: the output keeps its own
        OutputFiles files;                        // set: the muxer's own files go here (url: the playlist's name)
    };

    static Result<std::unique_ptr<EncoderOutput>> create(const std::vector<EncoderInput*>& inputs,
                                                         const EncoderOutputSettings& settings,
                                                         Destination destination,
                                                         const std::atomic<bool>* abort);
    ~EncoderOutput();

    // One more destination of the same wall, before the task starts. Its
    // settings name codecs, rates and the muxer only: the graph and the sound
    // maps are the first destination's.
    Status addOutput(const EncoderOutputSettings& settings, Destination destination);

    // The inputs whose video the graph reads and whose sound is encoded.
    const std::vector<int>& videoInputs() const { return videoInputs_; }
    std::vector<int> audioInputs() const;
    bool hasVideo() const { return sink_ != nullptr; }

    // Task thread. open() starts every destination's thread.
    Status open();
    enum class Pull { Encoded, NeedInput, End };
    // Takes one picture from the graph and encodes it; NeedInput names the
    // input (index into the task's inputs) the graph waits for.
    Result<Pull> pullVideo(int& needInput);
    Status feedVideo(int input, AVFrame* frame);   // null frame = that input ended
    Status feedAudio(int input, AVFrame* frame);   // sound of a mapped input
    // Drains the encoders; every destination writes what it holds and its
    // trailer and ends.
    Status finish();
    // Ends every destination; safe to call more than once.
    void close();
    int64_t framesEncoded() const { return framesEncoded_; }
    // The encoded pictures' rate ({0, 1} without video).
    AVRational frameRate() const;
    // Every picture about to be encoded is offered to `tap` (which must
    // outlive the output); set before the task starts.
    void setPreviewTap(PreviewTap* tap) { preview_ = tap; }
    // Bytes the first destination has taken so far.
    int64_t bytesWritten() const;

private:
    struct AudioStream;
    struct Encoding;
    EncoderOutput() = default;
    Status buildGraph(const std::vector<EncoderInput*>& inputs, const EncoderOutputSettings& s,
                      const AVCodec* videoCodec);
    Result<std::unique_ptr<Encoding>> makeEncoding(const std::vector<EncoderInput*>& inputs,
                                                   const EncoderOutputSettings& s, const AVOutputFormat* format,
                                                   const std::string& key);
    Status attach(Encoding& encoding, const EncoderOutputSettings& s, AVFormatContext* probe,
                  Destination destination);
    Status encodeVideo(AVFrame* frame);
    Status encodeAudioFifo(Encoding& e, AudioStream& a, bool flush);
    Status drain(Encoding& e, AVCodecContext* enc, int stream);

    const std::atomic<bool>* abort_ = nullptr;
    std::vector<EncoderInput*> inputs_;
    av::FilterGraphPtr graph_;
    std::map<int, AVFilterContext*> sources_;   // input index -> buffer source
    std::vector<int> videoInputs_;
    std::vector<int> audioInputs_;   // one sound stream each, in map order
    AVFilterContext* sink_ = nullptr;
    AVRational frameRate_{0, 0};
    std::vector<std::unique_ptr<Encoding>> encodings_;
    std::vector<std::unique_ptr<OutputMuxer>> muxers_;   // in destination order
    av::PacketPtr packet_;
    int64_t lastVideoPts_ = AV_NOPTS_VALUE;
    int64_t framesEncoded_ = 0;
    PreviewTap* preview_ = nullptr;
    bool started_ = false;
};

} // namespace tv::media
