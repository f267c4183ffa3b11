/*
 * Builds and runs the encoding side of one task: a filter graph that composes the inputs' pictures
 * into one video, encoders for that video and for the mapped inputs' sound, and one OutputMuxer
 * per destination. create parses the graph, picks the sound inputs, builds the first Encoding and
 * attaches the first destination. addOutput attaches further destinations and reuses an Encoding
 * whose key (settings key plus muxer name) matches. After open starts the muxers, the task thread
 * alternates pullVideo with feedVideo and feedAudio, and drain hands each encoded packet to every
 * muxer of its Encoding. finish flushes the encoders and waits for the muxers, and close stops
 * them.
 */
#include "media/EncoderOutput.h"

#include "media/GraphInputs.h"
#include "media/OutputMuxer.h"
#include "media/PreviewTap.h"
#include "media/TMemoryAccessAdapter.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <cstdio>

namespace tv::media {

// State for one mapped sound input within one Encoding: a resampler brings the input's frames to
// the encoder's format, and a FIFO gathers the samples until a whole encoder frame is ready.
struct EncoderOutput::AudioStream {
    // Index into the task's inputs whose sound this stream encodes; feedAudio matches incoming
    // frames against it.
    int input = -1;
    int stream = 0;   // index among the destination's streams
    av::CodecContextPtr enc;
    av::SwrContextPtr swr;
    // Layout, rate and format the current resampler was built for; feedAudio rebuilds the
    // resampler when an incoming frame differs in any of them.
    AVChannelLayout swrInLayout{};
    int swrInRate = 0;
    int swrInFmt = -1;
    av::AudioFifoPtr fifo;
    // Samples per frame sent to the encoder: the encoder's own frame_size, or
    // kFallbackAudioFrameSamples when it reports none.
    int frameSize = 0;
    // Pts of the next frame in samples, because the encoder's time base is 1/rate; with frameSize
    // 1024 the frames get 0, 1024, 2048.
    int64_t nextPts = 0;

    // Frees the layout copied in by feedAudio; the other members release themselves through their
    // smart pointers.
    ~AudioStream() { av_channel_layout_uninit(&swrInLayout); }
};

// One encoding of the wall: a video encoder (fed the graph's pictures,
// converted when it wants another size or pixel format) and the sound
// encoders, shared by every destination whose options are the same.
struct EncoderOutput::Encoding {
    // Settings key joined with the muxer name; addOutput reuses this Encoding for any destination
    // whose key matches.
    std::string key;
    av::CodecContextPtr video;
    av::SwsContextPtr convert;   // null: the graph's pictures as they are
    std::vector<std::unique_ptr<AudioStream>> audio;
    // Not owned: the muxers live in muxers_. Every packet this Encoding produces is pushed to each
    // of them.
    std::vector<OutputMuxer*> muxers;
    // Stream descriptions, video first at index 0 and then sound in map order, copied into every
    // muxer attached to this Encoding.
    std::vector<OutputMuxer::Stream> streams;
};

// Every video encoder was given frameRate_, so the first Encoding that has video is enough to
// answer.
AVRational EncoderOutput::frameRate() const
{
    for (const auto& e : encodings_)
        if (e->video)
            return e->video->framerate;
    return AVRational{0, 1};
}

namespace {

// Looks an encoder up by its encoder name, then by codec name (for example "h264" picks that
// codec's default encoder). With an empty name it uses the format's default codec. With no name
// and no default it returns null and leaves error empty, which callers turn into "takes no
// video/sound". Any match must also be of the wanted media type.
const AVCodec* findEncoder(const std::string& name, AVCodecID fallback, AVMediaType type, std::string& error)
{
    const AVCodec* c = nullptr;
    if (!name.empty()) {
        c = avcodec_find_encoder_by_name(name.c_str());
        if (!c) {
            const AVCodecDescriptor* d = avcodec_descriptor_get_by_name(name.c_str());
            if (d)
                c = avcodec_find_encoder(d->id);
        }
        if (!c) {
            error = "Unknown encoder '" + name + "'";
            return nullptr;
        }
    } else if (fallback != AV_CODEC_ID_NONE) {
        c = avcodec_find_encoder(fallback);
        if (!c) {
            error = std::string("no encoder for ") + avcodec_get_name(fallback);
            return nullptr;
        }
    }
    if (c && c->type != type) {
        error = std::string("'") + c->name + "' is not a " + av_get_media_type_string(type) + " encoder";
        return nullptr;
    }
    return c;
}

// An option without any media flag applies to every encoder; an option with media flags applies
// only when one of them is mediaFlag.
bool optionAppliesTo(const AVOption* o, int mediaFlag)
{
    const int mediaMask = AV_OPT_FLAG_VIDEO_PARAM | AV_OPT_FLAG_AUDIO_PARAM | AV_OPT_FLAG_SUBTITLE_PARAM;
    return !(o->flags & mediaMask) || (o->flags & mediaFlag);
}

// A stream specifier counts as video when it is absent, "v" or "v:0". Any "a" or "a:" form counts
// as sound and is applied to every sound encoder of the Encoding.
bool isVideoSpec(const std::string& s) { return s.empty() || s == "v" || s == "v:0"; }
bool isAudioSpec(const std::string& s) { return s.empty() || s == "a" || s.rfind("a:", 0) == 0; }

// The muxer the options name, or the one the URL suggests; a probe context
// of it checks the options before anything runs.
Result<av::OutputContextPtr> probeMuxer(const EncoderOutputSettings& s, const EncoderOutput::Destination& d)
{
    // A stream destination passes no URL, so only a named format (-f) can choose its muxer.
    AVFormatContext* oc = nullptr;
    const char* fmtName = s.format.empty() ? nullptr : s.format.c_str();
    const char* url = d.stream ? nullptr : d.url.c_str();
    // The probe context is never opened; attach uses it only to test muxer options and to read the
    // format's flags.
    const int err = avformat_alloc_output_context2(&oc, nullptr, fmtName, url);
    if (err < 0 || !oc) {
        if (fmtName)
            return fail("Unknown output format '" + s.format + "'");
        return fail("no output format fits '" + d.url + "'; name one with -f");
    }
    return av::OutputContextPtr(oc);
}

} // namespace

// Stops and joins every muxer thread before the encoders and the graph they read are freed.
EncoderOutput::~EncoderOutput() { close(); }

// Removes repeated maps but keeps the order of first appearance: maps {1, 0, 1} give {1, 0}.
// audioInputs_ itself keeps the repeats, one sound stream each.
std::vector<int> EncoderOutput::audioInputs() const
{
    std::vector<int> v;
    for (int k : audioInputs_)
        if (std::find(v.begin(), v.end(), k) == v.end())
            v.push_back(k);
    return v;
}

// Counts only the first destination's bytes; 0 when there is none.
int64_t EncoderOutput::bytesWritten() const
{
    return muxers_.empty() ? 0 : static_cast<int64_t>(muxers_.front()->counters().bytes());
}

Result<std::unique_ptr<EncoderOutput>> EncoderOutput::create(const std::vector<EncoderInput*>& inputs,
                                                             const EncoderOutputSettings& s,
                                                             Destination destination,
                                                             const std::atomic<bool>* abort)
{
    // The constructor is private, so create and its checks are the only way to obtain an
    // EncoderOutput.
    std::unique_ptr<EncoderOutput> out(new EncoderOutput);
    out->abort_ = abort;
    out->inputs_ = inputs;
    out->packet_ = av::makePacket();
    if (!out->packet_)
        return fail("out of memory");
    auto probe = probeMuxer(s, destination);
    if (!probe)
        return fail(probe.error());
    const AVOutputFormat* format = probe.value()->oformat;

    // Video: the graph's output.
    std::string error;
    // A graph is built when -filter_complex is given or the first input has video, unless video is
    // off. Without one, sink_ stays null and no Encoding gets a video encoder.
    const bool graphWanted = !s.noVideo && (s.hasFilterComplex || (!inputs.empty() && inputs[0]->video()));
    if (graphWanted) {
        // The encoder is looked up here so buildGraph can restrict the graph's output to pixel
        // formats the encoder takes; makeEncoding looks it up again for the context.
        const AVCodec* vcodec = findEncoder(s.videoCodec, format->video_codec, AVMEDIA_TYPE_VIDEO, error);
        if (!vcodec)
            return fail(error.empty() ? "the output format takes no video" : error);
        if (auto st = out->buildGraph(inputs, s, vcodec); !st)
            return fail(st.error());
        // Frame rate: -r if given, else the sink's rate, else kDefaultFrameRate. A sink reporting
        // 0/1 ends up at 25/1.
        out->frameRate_ = s.frameRate.num > 0 ? s.frameRate : av_buffersink_get_frame_rate(out->sink_);
        if (out->frameRate_.num <= 0 || out->frameRate_.den <= 0)
            out->frameRate_ = kDefaultFrameRate;
    }

    // Sound: the mapped inputs, or without maps the input FFmpeg would pick.
    std::vector<int> audioInputs = s.audioMaps;
    // Each map must name an existing input that has sound; the first bad map fails the whole
    // create.
    for (int k : audioInputs) {
        if (k >= static_cast<int>(inputs.size()))
            return fail("-map " + std::to_string(k) + ":a names no input (there are " +
                        std::to_string(inputs.size()) + ")");
        if (!inputs[k]->audio())
            return fail("-map " + std::to_string(k) + ":a: input " + std::to_string(k) + " has no sound");
    }
    // Without maps, the input with the most channels is picked, and ties keep the lowest index.
    // This happens only when the muxer has a default sound codec or -c:a names one.
    if (audioInputs.empty() && !s.noAudio && (format->audio_codec != AV_CODEC_ID_NONE || !s.audioCodec.empty())) {
        int best = -1;
        for (size_t k = 0; k < inputs.size(); ++k)
            if (inputs[k]->audio() && (best < 0 || inputs[k]->audio()->channels > inputs[best]->audio()->channels))
                best = static_cast<int>(k);
        if (best >= 0)
            audioInputs.push_back(best);
    }
    // -an drops the sound even when maps were given.
    if (s.noAudio)
        audioInputs.clear();
    out->audioInputs_ = audioInputs;

    // The muxer's name is part of the key, so outputs with the same options but different muxers
    // get separate encoders (for example, different global-header flags).
    auto encoding = out->makeEncoding(inputs, s, format, s.encodingKey + "|" + format->name);
    if (!encoding)
        return fail(encoding.error());
    if (auto st = out->attach(*encoding.value(), s, probe.value().get(), std::move(destination)); !st)
        return fail(st.error());
    // Stored only after attach succeeds; on any failure out is destroyed, and its destructor stops
    // whatever muxer was already made.
    out->encodings_.push_back(std::move(encoding.value()));
    return out;
}

Status EncoderOutput::addOutput(const EncoderOutputSettings& s, Destination destination)
{
    // Encoders are opened and muxers attached in attach, so a destination added after open would
    // never be started.
    if (started_)
        return fail("the encoder runs already: outputs are added before it starts");
    if (s.hasFilterComplex || !s.audioMaps.empty())
        return fail("a further output takes the wall's picture and sound as they are: "
                    "-filter_complex and -map belong to the first output");
    // All destinations share frameRate_, so a different -r is refused; an equal one is accepted.
    if (s.frameRate.num > 0 && av_cmp_q(s.frameRate, frameRate_) != 0)
        return fail("a further output keeps the wall's frame rate: leave -r out");
    auto probe = probeMuxer(s, destination);
    if (!probe)
        return fail(probe.error());
    // A matching key means identical encoder settings: attach then only checks the options against
    // the shared, already opened encoders.
    const std::string key = s.encodingKey + "|" + probe.value()->oformat->name;
    for (auto& e : encodings_)
        if (e->key == key)
            return attach(*e, s, probe.value().get(), std::move(destination));
    auto encoding = makeEncoding(inputs_, s, probe.value()->oformat, key);
    if (!encoding)
        return fail(encoding.error());
    if (auto st = attach(*encoding.value(), s, probe.value().get(), std::move(destination)); !st)
        return st;
    encodings_.push_back(std::move(encoding.value()));
    return {};
}

// Creates, but does not open, the encoders for one set of settings; attach opens them when the
// first destination arrives.
Result<std::unique_ptr<EncoderOutput::Encoding>> EncoderOutput::makeEncoding(
    const std::vector<EncoderInput*>& inputs, const EncoderOutputSettings& s, const AVOutputFormat* format,
    const std::string& key)
{
    auto e = std::make_unique<Encoding>();
    e->key = key;
    std::string error;
    const bool globalHeader = format->flags & AVFMT_GLOBALHEADER;
    // Video encoders exist only when buildGraph made a sink.
    if (sink_ && !s.noVideo) {
        const AVCodec* vcodec = findEncoder(s.videoCodec, format->video_codec, AVMEDIA_TYPE_VIDEO, error);
        if (!vcodec)
            return fail(error.empty() ? "the output format takes no video" : error);
        AVCodecContext* enc = avcodec_alloc_context3(vcodec);
        if (!enc)
            return fail("out of memory");
        e->video.reset(enc);
        const int w = av_buffersink_get_w(sink_);
        const int h = av_buffersink_get_h(sink_);
        const auto fmt = static_cast<AVPixelFormat>(av_buffersink_get_format(sink_));
        enc->width = s.width > 0 ? s.width : w;
        enc->height = s.height > 0 ? s.height : h;
        enc->pix_fmt = s.pixFmt != AV_PIX_FMT_NONE ? s.pixFmt : fmt;
        // Keeps the graph's format if the encoder lists it, else the first the encoder lists.
        // buildGraph's format filter normally makes the graph's format one of them already.
        if (s.pixFmt == AV_PIX_FMT_NONE && vcodec->pix_fmts) {
            bool taken = false;
            for (const AVPixelFormat* p = vcodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
                taken = taken || *p == fmt;
            if (!taken)
                enc->pix_fmt = vcodec->pix_fmts[0];
        }
        enc->sample_aspect_ratio = av_buffersink_get_sample_aspect_ratio(sink_);
        enc->framerate = frameRate_;
        enc->time_base = av_inv_q(frameRate_);
        // A picture up to standard definition encodes in a few ms on one
        // thread; worker threads would cost more in wake-ups than they save
        // on a machine whose cores the Players keep busy. A Format naming
        // -threads still decides.
        av_opt_set(enc, "threads", int64_t(enc->width) * enc->height <= kSingleThreadEncodePixels ? "1" : "auto", 0);
        // MPEG-2 without B-pictures has no reason to hold a picture back:
        // marked low-delay, the encoder hands each picture out as it comes,
        // and a receiver's decoder shows it at once instead of one picture
        // later. A Format asking for B-pictures (-bf) goes without it.
        if (vcodec->id == AV_CODEC_ID_MPEG2VIDEO)
            enc->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Muxers with global headers need the codec's extradata instead of in-band headers.
        if (globalHeader)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // A converter is made only when this Encoding's size or pixel format differs from the
        // sink's, as for a further output asking -s 1280x720 of a 1920x1080 wall. The first
        // output's -s and -pix_fmt are already done by buildGraph's filters.
        if (enc->width != w || enc->height != h || enc->pix_fmt != fmt) {
            e->convert.reset(sws_getContext(w, h, fmt, enc->width, enc->height, enc->pix_fmt, SWS_BICUBIC, nullptr,
                                            nullptr, nullptr));
            if (!e->convert)
                return fail(std::string("the wall's pictures cannot be converted for ") + vcodec->name);
        }
    }
    // One AudioStream per entry of audioInputs_, in map order, so a repeated map gives two streams
    // of the same sound.
    for (int k : audioInputs_) {
        const AudioFormat& in = *inputs[k]->audio();
        if (s.noAudio)
            break;
        const AVCodec* acodec = findEncoder(s.audioCodec, format->audio_codec, AVMEDIA_TYPE_AUDIO, error);
        if (!acodec)
            return fail(error.empty() ? "the output format takes no sound" : error);
        auto a = std::make_unique<AudioStream>();
        a->input = k;
        AVCodecContext* enc = avcodec_alloc_context3(acodec);
        if (!enc)
            return fail("out of memory");
        a->enc.reset(enc);
        // Rate is -ar or the input's. If the encoder lists rates and this one is absent, the first
        // listed is used: an input at 22050 with an encoder listing 48000 first and not 22050 gets
        // 48000.
        int rate = s.sampleRate > 0 ? s.sampleRate : in.sampleRate;
        if (acodec->supported_samplerates) {
            bool ok = false;
            for (const int* r = acodec->supported_samplerates; *r; ++r)
                ok = ok || *r == rate;
            if (!ok)
                rate = acodec->supported_samplerates[0];
        }
        enc->sample_rate = rate;
        const int channels = s.channels > 0 ? s.channels : in.channels;
        // Default layout for the channel count; if the encoder lists layouts and this is not among
        // them, the first listed replaces it.
        av_channel_layout_default(&enc->ch_layout, channels);
        if (acodec->ch_layouts) {
            bool ok = false;
            for (const AVChannelLayout* l = acodec->ch_layouts; l->nb_channels; ++l)
                ok = ok || av_channel_layout_compare(l, &enc->ch_layout) == 0;
            if (!ok) {
                av_channel_layout_uninit(&enc->ch_layout);
                av_channel_layout_copy(&enc->ch_layout, &acodec->ch_layouts[0]);
            }
        }
        // Uses the input's sample format if the encoder lists it, else the encoder's first.
        // Without a list the input's format is kept.
        enc->sample_fmt = acodec->sample_fmts ? acodec->sample_fmts[0] : in.sampleFmt;
        if (acodec->sample_fmts)
            for (const AVSampleFormat* f = acodec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
                if (*f == in.sampleFmt)
                    enc->sample_fmt = in.sampleFmt;
        // 1/rate makes pts a sample count, which encodeAudioFifo relies on.
        enc->time_base = AVRational{1, rate};
        if (globalHeader)
            enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e->audio.push_back(std::move(a));
    }
    // An output needs at least one stream to be muxed.
    if (!e->video && e->audio.empty())
        return fail("the output has no stream: no video graph and no sound");
    return e;
}

// Sets the encoders' options of `s` on a new encoding (their first
// destination), checks the muxer's and the protocol's on `probe`, opens the
// encoders and hands the destination its muxer.
Status EncoderOutput::attach(Encoding& e, const EncoderOutputSettings& s, AVFormatContext* probe,
                             Destination destination)
{
    // Only the Encoding's first destination sets encoder options; later ones share encoders that
    // are already open, so their options are only checked as known.
    const bool fresh = e.muxers.empty();
    const AVClass* protocolClass = nullptr;
    // Protocol options are checked only for URLs the muxer opens itself; stream destinations and
    // NOFILE muxers have no protocol.
    if (!destination.stream && !(probe->oformat->flags & AVFMT_NOFILE))
        if (const char* proto = avio_find_protocol_name(destination.url.c_str()))
            protocolClass = avio_protocol_get_class(proto);

    OutputMuxer::Setup setup;
    // Each option is offered to the video encoder, the sound encoders, the muxer and the protocol
    // in turn; it is an error only if none of them, nor the generic codec options, know it.
    for (const auto& o : s.privateOptions) {
        // Named, not bound: a lambda below captures them (clang 14 cannot
        // capture structured bindings).
        const SplitName split = splitStreamSpecifier(o.name);
        const auto& name = split.name;
        const auto& spec = split.specifier;
        bool known = false;
        // A missing option, or one for another media type, is skipped silently. A known option
        // with a bad value fails. mediaFlag 0, used for the muxer, skips the media check.
        auto trySet = [&](void* obj, int mediaFlag) -> Status {
            const AVOption* opt = av_opt_find(obj, name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
            if (!opt || (mediaFlag && !optionAppliesTo(opt, mediaFlag)))
                return {};
            known = true;
            int err = av_opt_set(obj, name.c_str(), o.value.c_str(), AV_OPT_SEARCH_CHILDREN);
            if (err < 0)
                return fail("Invalid value '" + o.value + "' for option '" + o.name + "': " + av::errorText(err));
            return {};
        };
        if (e.video && isVideoSpec(spec)) {
            if (fresh) {
                if (auto st = trySet(e.video.get(), AV_OPT_FLAG_VIDEO_PARAM); !st)
                    return st;
            } else {
                // Later destinations only test whether the shared video encoder knows the option,
                // with the same media check as trySet.
                const AVOption* opt = av_opt_find(e.video.get(), name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN);
                known = known || (opt && optionAppliesTo(opt, AV_OPT_FLAG_VIDEO_PARAM));
            }
        }
        if (isAudioSpec(spec))
            for (auto& a : e.audio) {
                if (fresh) {
                    if (auto st = trySet(a->enc.get(), AV_OPT_FLAG_AUDIO_PARAM); !st)
                        return st;
                } else if (av_opt_find(a->enc.get(), name.c_str(), nullptr, 0, AV_OPT_SEARCH_CHILDREN)) {
                    known = true;
                }
            }
        // Only options without a stream specifier reach the muxer and the protocol. The probe
        // validates the value, and the option is recorded for the muxer only when no encoder had
        // taken it.
        if (spec.empty()) {
            const bool before = known;
            if (auto st = trySet(probe, 0); !st)
                return st;
            if (known && !before)
                setup.formatOptions.emplace_back(name, o.value);
            // Searches the protocol's class without an instance; a match is recorded so the muxer
            // thread can pass it when it opens the URL.
            if (protocolClass && av_opt_find(&protocolClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
                known = true;
                setup.protocolOptions.emplace_back(name, o.value);
            }
        }
        // The generic codec options are the last resort, so an option whose stream this output
        // lacks is still accepted.
        if (!known) {
            // An option of a stream this output does not have (-b:a without
            // sound) is accepted as the command line accepts it.
            const AVClass* codecClass = avcodec_get_class();
            if (av_opt_find(&codecClass, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ))
                known = true;
        }
        if (!known)
            return fail("Unrecognized option '" + o.name + "'");
    }

    if (fresh) {
        // Open the encoders; the streams go video first, then the sound.
        if (e.video) {
            AVCodecContext* enc = e.video.get();
            // -bf is set by now, so low delay, set in makeEncoding for MPEG-2, is dropped when
            // B-pictures were asked for.
            if (enc->codec_id == AV_CODEC_ID_MPEG2VIDEO && enc->max_b_frames > 0)
                enc->flags &= ~AV_CODEC_FLAG_LOW_DELAY;
            const int err = avcodec_open2(enc, enc->codec, nullptr);
            if (err < 0)
                return fail(std::string("cannot open the ") + enc->codec->name + " encoder: " + av::errorText(err));
            e.streams.push_back(OutputMuxer::Stream::of(enc, true));
        }
        for (auto& a : e.audio) {
            AVCodecContext* enc = a->enc.get();
            const int err = avcodec_open2(enc, enc->codec, nullptr);
            if (err < 0)
                return fail(std::string("cannot open the ") + enc->codec->name + " encoder: " + av::errorText(err));
            // frameSize must be fixed before the FIFO is made and before any sound is fed;
            // encodeAudioFifo cuts frames of exactly this size.
            a->frameSize = enc->frame_size > 0 ? enc->frame_size : kFallbackAudioFrameSamples;
            // Starts with room for two frames; av_audio_fifo_write enlarges the FIFO when more is
            // written.
            a->fifo.reset(av_audio_fifo_alloc(enc->sample_fmt, enc->ch_layout.nb_channels, a->frameSize * 2));
            if (!a->fifo)
                return fail("out of memory");
            // Sound streams follow the video stream, so the first sound stream is at index 1 when
            // there is video and 0 without.
            a->stream = static_cast<int>(e.streams.size());
            e.streams.push_back(OutputMuxer::Stream::of(enc, false));
        }
    }

    // Index in destination order, the same order muxers_ keeps.
    setup.index = static_cast<int>(muxers_.size());
    setup.format = probe->oformat;
    setup.url = std::move(destination.url);
    setup.stream = destination.stream;
    setup.privateData = destination.privateData;
    setup.metadata = s.metadata;
    setup.trackTags = s.trackTags;
    setup.counters = std::move(destination.counters);
    setup.files = std::move(destination.files);
    setup.abort = abort_;
    // Each muxer gets the Encoding's stream list as it stands after the encoders were opened.
    auto muxer = std::make_unique<OutputMuxer>(std::move(setup), e.streams);
    e.muxers.push_back(muxer.get());
    muxers_.push_back(std::move(muxer));
    return {};
}

// Builds the composition graph: buffer sources for the labelled inputs, the parsed text, then fps,
// scale and format filters as requested, ending in the buffersink that pullVideo reads.
Status EncoderOutput::buildGraph(const std::vector<EncoderInput*>& inputs, const EncoderOutputSettings& s,
                                 const AVCodec* videoCodec)
{
    graph_.reset(avfilter_graph_alloc());
    if (!graph_)
        return fail("out of memory");
    // The composition runs on the task's thread: slice threads for a few
    // dozen small overlays per picture cost more in wake-ups than they save
    // (a third more CPU for a wall of 16).
    graph_->nb_threads = 1;
    // Without -filter_complex, input 0's video passes through unchanged.
    const std::string text = s.hasFilterComplex ? s.filterComplex : std::string("[0:v] null");
    AVFilterInOut* ins = nullptr;
    AVFilterInOut* outs = nullptr;
    int err = avfilter_graph_parse2(graph_.get(), text.c_str(), &ins, &outs);
    // The guards free the open input and output lists on every return below.
    av::FilterInOutPtr insGuard(ins), outsGuard(outs);
    if (err < 0)
        return fail("the filter graph cannot be read: " + av::errorText(err));

    // Pairs each open input of the parsed graph with the task input that its label names.
    auto bound = bindGraphInputs(ins, static_cast<int>(inputs.size()));
    if (!bound)
        return fail(bound.error());
    for (const GraphInput& in : bound.value()) {
        const int k = in.input;
        const std::string& label = in.label;
        const VideoFormat* vf = inputs[k]->video();
        if (!vf)
            return fail("filter graph input [" + label + "]: input " + std::to_string(k) + " has no video");
        // The buffer source is described with the input's own size, format, time base, aspect and
        // rate, so the graph negotiates before any frame arrives.
        char args[256];
        std::snprintf(args, sizeof args,
                      "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d:frame_rate=%d/%d",
                      vf->width, vf->height, vf->pixFmt, vf->timeBase.num, vf->timeBase.den,
                      vf->sampleAspect.num, vf->sampleAspect.den, vf->frameRate.num, vf->frameRate.den);
        AVFilterContext* src = nullptr;
        const std::string srcName = "input_" + std::to_string(k);
        err = avfilter_graph_create_filter(&src, avfilter_get_by_name("buffer"), srcName.c_str(), args, nullptr,
                                           graph_.get());
        if (err < 0)
            return fail("filter graph input [" + label + "]: " + av::errorText(err));
        err = avfilter_link(src, 0, in.pad->filter_ctx, in.pad->pad_idx);
        if (err < 0)
            return fail("filter graph input [" + label + "] cannot be linked: " + av::errorText(err));
        // sources_ is what pullVideo asks for waiting inputs and what feedVideo routes frames
        // through.
        sources_[k] = src;
        videoInputs_.push_back(k);
    }
    // The graph must leave exactly one output open, and that output must be video, for the sink to
    // attach to.
    int outCount = 0;
    for (AVFilterInOut* o = outs; o; o = o->next)
        ++outCount;
    if (outCount != 1)
        return fail("the filter graph has " + std::to_string(outCount) + " open outputs; exactly one is the video");
    if (avfilter_pad_get_type(outs->filter_ctx->output_pads, outs->pad_idx) != AVMEDIA_TYPE_VIDEO)
        return fail("the filter graph's output is not video");

    AVFilterContext* last = outs->filter_ctx;
    int lastPad = outs->pad_idx;
    // Creates one filter and links it after the chain's current end, which then becomes that
    // filter; each step below adds to the chain in this order.
    auto append = [&](const char* filter, const std::string& args, const char* name) -> Status {
        AVFilterContext* f = nullptr;
        int e = avfilter_graph_create_filter(&f, avfilter_get_by_name(filter), name, args.c_str(), nullptr,
                                             graph_.get());
        if (e < 0)
            return fail(std::string("output filter ") + filter + "=" + args + ": " + av::errorText(e));
        e = avfilter_link(last, lastPad, f, 0);
        if (e < 0)
            return fail(std::string("output filter ") + filter + ": " + av::errorText(e));
        last = f;
        lastPad = 0;
        return {};
    };
    // A further fps filter fixes the output rate: -r 30000/1001 adds fps=30000/1001.
    if (s.frameRate.num > 0)
        if (auto st = append("fps", std::to_string(s.frameRate.num) + "/" + std::to_string(s.frameRate.den), "out_fps"); !st)
            return st;
    if (s.width > 0)
        if (auto st = append("scale", std::to_string(s.width) + "x" + std::to_string(s.height), "out_scale"); !st)
            return st;
    // Without -pix_fmt, every format the encoder lists is allowed, joined with '|', so the graph
    // converts only when it must.
    std::string formats;
    if (s.pixFmt != AV_PIX_FMT_NONE) {
        formats = av_get_pix_fmt_name(s.pixFmt);
    } else if (videoCodec->pix_fmts) {
        for (const AVPixelFormat* p = videoCodec->pix_fmts; *p != AV_PIX_FMT_NONE; ++p)
            formats += (formats.empty() ? "" : "|") + std::string(av_get_pix_fmt_name(*p));
    }
    if (!formats.empty())
        if (auto st = append("format", "pix_fmts=" + formats, "out_format"); !st)
            return st;
    err = avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr,
                                       graph_.get());
    if (err < 0)
        return fail("buffersink: " + av::errorText(err));
    err = avfilter_link(last, lastPad, sink_, 0);
    if (err < 0)
        return fail("buffersink: " + av::errorText(err));
    // After configuration the sink's size, format, aspect, rate and time base can be read, which
    // create and makeEncoding rely on.
    err = avfilter_graph_config(graph_.get(), nullptr);
    if (err < 0)
        return fail("the filter graph cannot be configured: " + av::errorText(err));
    return {};
}

// Each muxer starts its own thread here; encoding happens later on the caller's thread.
Status EncoderOutput::open()
{
    started_ = true;
    for (auto& m : muxers_)
        m->start();
    return {};
}

// Takes every packet the encoder has ready. EAGAIN (needs input) and EOF (flushed) both end the
// loop without error. The packet is unreferenced after every muxer has had it, so packet_ is
// reused.
Status EncoderOutput::drain(Encoding& e, AVCodecContext* enc, int stream)
{
    for (;;) {
        const int err = avcodec_receive_packet(enc, packet_.get());
        if (err == AVERROR(EAGAIN) || err == AVERROR_EOF)
            return {};
        if (err < 0)
            return fail(std::string("encoding failed: ") + av::errorText(err));
        for (OutputMuxer* m : e.muxers)
            m->push(packet_.get(), stream, enc->time_base);
        av_packet_unref(packet_.get());
    }
}

Status EncoderOutput::encodeVideo(AVFrame* frame)
{
    // Output pts count pictures: the time base is 1/frame rate.
    const AVRational tb = av_inv_q(frameRate_);
    int64_t pts = frame->pts == AV_NOPTS_VALUE
                      ? (lastVideoPts_ == AV_NOPTS_VALUE ? 0 : lastVideoPts_ + 1)
                      : av_rescale_q_rnd(frame->pts, av_buffersink_get_time_base(sink_), tb,
                                         static_cast<AVRounding>(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
    // With 25 fps and a sink time base of 1/1000, pts 40 gives 1, 60 gives 2 (1.5 rounds away from
    // zero), and 79 also gives 2 and is dropped. A frame without pts takes the slot after the last
    // one.
    if (lastVideoPts_ != AV_NOPTS_VALUE && pts <= lastVideoPts_)
        return {};   // two pictures for one output slot: keep the first
    lastVideoPts_ = pts;
    frame->pts = pts;
    // Clears the frame type the graph may carry, so each encoder chooses its own.
    frame->pict_type = AV_PICTURE_TYPE_NONE;
    // The preview sees the picture with its output pts and before any per-Encoding conversion.
    if (preview_)
        preview_->offer(frame);
    for (auto& e : encodings_) {
        AVCodecContext* enc = e->video.get();
        if (!enc)
            continue;
        AVFrame* picture = frame;
        av::FramePtr converted;
        // One picture from the sink serves every Encoding; only those with a converter get a
        // scaled copy of their own.
        if (e->convert) {
            converted = av::makeFrame();
            if (!converted)
                return fail("out of memory");
            converted->format = enc->pix_fmt;
            converted->width = enc->width;
            converted->height = enc->height;
            if (av_frame_get_buffer(converted.get(), 0) < 0)
                return fail("out of memory");
            sws_scale(e->convert.get(), frame->data, frame->linesize, 0, frame->height, converted->data,
                      converted->linesize);
            av_frame_copy_props(converted.get(), frame);
            picture = converted.get();
        }
        const int err = avcodec_send_frame(enc, picture);
        if (err < 0)
            return fail(std::string("video encoding failed: ") + av::errorText(err));
        if (auto st = drain(*e, enc, 0); !st)
            return st;
    }
    // Counted once per picture, however many Encodings encoded it.
    ++framesEncoded_;
    return {};
}

// Returns Encoded for one picture, End at graph EOF, or NeedInput with needInput set to the input
// to feed next.
Result<EncoderOutput::Pull> EncoderOutput::pullVideo(int& needInput)
{
    av::FramePtr frame = av::makeFrame();
    if (!frame)
        return fail("out of memory");
    int err = av_buffersink_get_frame_flags(sink_, frame.get(), 0);
    if (err >= 0) {
        if (auto st = encodeVideo(frame.get()); !st)
            return fail(st.error());
        return Pull::Encoded;
    }
    if (err == AVERROR_EOF)
        return Pull::End;
    if (err != AVERROR(EAGAIN))
        return fail("the filter graph failed: " + av::errorText(err));
    // Picks the source with the most failed requests. The first source is always taken, and ties
    // keep the lowest input index: counts {0: 2, 3: 5} pick input 3.
    unsigned best = 0;
    needInput = -1;
    for (const auto& [k, src] : sources_) {
        unsigned n = av_buffersrc_get_nb_failed_requests(src);
        if (n > best || needInput < 0) {
            best = n;
            needInput = k;
        }
    }
    if (needInput < 0)
        return Pull::End;   // a graph without inputs that wants more: nothing will come
    return Pull::NeedInput;
}

// Frames of inputs the graph does not read are ignored. EOF from a source that has already ended
// is ignored too.
Status EncoderOutput::feedVideo(int input, AVFrame* frame)
{
    auto it = sources_.find(input);
    if (it == sources_.end())
        return {};
    int err = av_buffersrc_add_frame_flags(it->second, frame, 0);
    if (err < 0 && err != AVERROR_EOF)
        return fail("the filter graph refused a picture of input " + std::to_string(input) + ": " +
                    av::errorText(err));
    return {};
}

// The frame goes to every AudioStream mapped to this input, in every Encoding, and is converted
// separately for each.
Status EncoderOutput::feedAudio(int input, AVFrame* frame)
{
    for (auto& e : encodings_)
        for (auto& a : e->audio) {
            if (a->input != input)
                continue;
            AVCodecContext* enc = a->enc.get();
            // The resampler is built on the first frame and rebuilt whenever the input's rate,
            // format or layout changes.
            if (!a->swr || a->swrInRate != frame->sample_rate || a->swrInFmt != frame->format ||
                av_channel_layout_compare(&a->swrInLayout, &frame->ch_layout) != 0) {
                SwrContext* swr = nullptr;
                int err = swr_alloc_set_opts2(&swr, &enc->ch_layout, enc->sample_fmt, enc->sample_rate,
                                              &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                              frame->sample_rate, 0, nullptr);
                a->swr.reset(swr);
                if (err < 0 || (err = swr_init(swr)) < 0)
                    return fail("sound of input " + std::to_string(input) +
                                " cannot be converted: " + av::errorText(err));
                a->swrInRate = frame->sample_rate;
                a->swrInFmt = frame->format;
                av_channel_layout_uninit(&a->swrInLayout);
                av_channel_layout_copy(&a->swrInLayout, &frame->ch_layout);
            }
            av::FramePtr conv = av::makeFrame();
            if (!conv)
                return fail("out of memory");
            conv->format = enc->sample_fmt;
            av_channel_layout_copy(&conv->ch_layout, &enc->ch_layout);
            conv->sample_rate = enc->sample_rate;
            // swr_get_out_samples gives an upper bound for this input; nothing is written when it
            // is 0.
            conv->nb_samples = swr_get_out_samples(a->swr.get(), frame->nb_samples);
            if (conv->nb_samples <= 0)
                continue;
            if (av_frame_get_buffer(conv.get(), 0) < 0)
                return fail("out of memory");
            const int n = swr_convert(a->swr.get(), conv->data, conv->nb_samples,
                                      const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (n < 0)
                return fail("sound conversion failed: " + av::errorText(n));
            // Only the n samples actually produced go into the FIFO.
            if (n > 0 && av_audio_fifo_write(a->fifo.get(), reinterpret_cast<void**>(conv->data), n) < n)
                return fail("out of memory");
            if (auto st = encodeAudioFifo(*e, *a, false); !st)
                return st;
        }
    return {};
}

// Sends whole frames of frameSize while the FIFO holds that many. With flush, the remainder goes
// out too.
Status EncoderOutput::encodeAudioFifo(Encoding& e, AudioStream& a, bool flush)
{
    AVCodecContext* enc = a.enc.get();
    const bool smallLast = enc->codec->capabilities &
                           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
    for (;;) {
        const int have = av_audio_fifo_size(a.fifo.get());
        if (have <= 0 || (have < a.frameSize && !flush))
            return {};
        const int take = std::min(have, a.frameSize);
        av::FramePtr f = av::makeFrame();
        if (!f)
            return fail("out of memory");
        f->format = enc->sample_fmt;
        av_channel_layout_copy(&f->ch_layout, &enc->ch_layout);
        f->sample_rate = enc->sample_rate;
        // At a flush with 300 samples left and a frameSize of 1024: encoders that take a short or
        // variable last frame get 300, others get 1024 with 724 samples of silence, and nextPts
        // advances by 1024.
        f->nb_samples = (take < a.frameSize && !smallLast) ? a.frameSize : take;
        if (av_frame_get_buffer(f.get(), 0) < 0)
            return fail("out of memory");
        if (f->nb_samples > take)
            av_samples_set_silence(f->extended_data, take, f->nb_samples - take, enc->ch_layout.nb_channels,
                                   enc->sample_fmt);
        av_audio_fifo_read(a.fifo.get(), reinterpret_cast<void**>(f->extended_data), take);
        f->pts = a.nextPts;
        a.nextPts += f->nb_samples;
        const int err = avcodec_send_frame(enc, f.get());
        if (err < 0)
            return fail(std::string("audio encoding failed: ") + av::errorText(err));
        if (auto st = drain(e, enc, a.stream); !st)
            return st;
    }
}

// Does nothing unless open ran, and runs only once. The first error is kept, but every encoder is
// still flushed and every muxer finished and joined.
Status EncoderOutput::finish()
{
    if (!started_)
        return {};
    started_ = false;
    Status result;
    for (auto& e : encodings_) {
        if (e->video) {
            // A null frame puts the encoder into draining, so drain collects the rest and stops at
            // EOF.
            avcodec_send_frame(e->video.get(), nullptr);
            if (auto st = drain(*e, e->video.get(), 0); !st && result)
                result = st;
        }
        for (auto& a : e->audio) {
            // The FIFO's remainder is sent before the null frame, because nothing can be sent
            // after draining starts.
            if (auto st = encodeAudioFifo(*e, *a, true); !st && result)
                result = st;
            avcodec_send_frame(a->enc.get(), nullptr);
            if (auto st = drain(*e, a->enc.get(), a->stream); !st && result)
                result = st;
        }
    }
    // Every muxer is told to finish before any is joined, so they write their trailers in
    // parallel.
    for (auto& m : muxers_)
        m->finish();
    for (auto& m : muxers_)
        m->join();
    return result;
}

// Stops every muxer first and only then joins them, so a slow destination does not delay the
// others' stop.
void EncoderOutput::close()
{
    for (auto& m : muxers_)
        m->stop();
    for (auto& m : muxers_)
        m->join();
}

} // namespace tv::media
