/*
 * Opens a source with libavformat and decoders for its streams with libavcodec. open() allocates a
 * context carrying the caller's interrupt callback, opens the input and shows the context to the
 * caller before analysis. It then analyses the streams, picks the best video stream and, when
 * asked, an audio stream, and discards the rest. A failure names its step and error code.
 * openDecoder() builds a decoder for one of the chosen indexes.
 */
#include "media/SourceDemuxer.h"

#include <algorithm>

namespace tv::media {

std::optional<SourceDemuxer::Failure> SourceDemuxer::open(const std::string& url, av::DictPtr& options,
                                                          const Settings& settings)
{
    // Each blocking libav call is bracketed by this hook, on before and off after.
    auto blocking = [&](bool on) {
        if (settings.blocking)
            settings.blocking(on);
    };
    AVFormatContext* ctx = avformat_alloc_context();
    if (!ctx)
        return Failure{Step::Open, AVERROR(ENOMEM)};
    ctx->interrupt_callback = settings.interrupt;
    blocking(true);
    int err = avformat_open_input(&ctx, url.c_str(), settings.format, av::DictArg(options));
    blocking(false);
    if (err < 0)
        return Failure{Step::Open, err};   // the context is freed on failure
    // Owned only once open succeeded; later failures leave it set for the caller.
    ctx_.reset(ctx);

    if (settings.beforeFindStreamInfo && !settings.beforeFindStreamInfo(ctx))
        return Failure{Step::BeforeAnalysis, 0};
    blocking(true);
    err = avformat_find_stream_info(ctx, nullptr);
    blocking(false);
    if (err < 0)
        return Failure{Step::Analysis, err};

    // A negative result is an error code, which is folded into -1 for no stream.
    video_ = std::max(av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), -1);
    if (settings.audio)
        audio_ = std::max(av_find_best_stream(ctx, AVMEDIA_TYPE_AUDIO, -1, video_, nullptr, 0), -1);
    if (video_ < 0 && audio_ < 0)
        return Failure{Step::Streams, AVERROR_STREAM_NOT_FOUND};
    // Discarding every other stream makes the demuxer drop their packets.
    for (unsigned i = 0; i < ctx->nb_streams; ++i)
        if (static_cast<int>(i) != video_ && static_cast<int>(i) != audio_)
            ctx->streams[i]->discard = AVDISCARD_ALL;
    return std::nullopt;
}

Result<av::CodecContextPtr> SourceDemuxer::openDecoder(int index, int threads, av::DictPtr* options) const
{
    if (!ctx_ || index < 0 || index >= static_cast<int>(ctx_->nb_streams))
        return fail("no such stream");
    const AVStream* st = ctx_->streams[index];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    if (!codec)
        return fail(std::string("no decoder for ") + avcodec_get_name(st->codecpar->codec_id));
    av::CodecContextPtr dec(avcodec_alloc_context3(codec));
    if (!dec)
        return fail("out of memory");
    int err = avcodec_parameters_to_context(dec.get(), st->codecpar);
    if (err < 0)
        return fail("decoder parameters: " + av::errorText(err));
    // The decoder needs the stream's time base to interpret packet time stamps.
    dec->pkt_timebase = st->time_base;
    dec->thread_count = threads;
    err = options ? avcodec_open2(dec.get(), codec, av::DictArg(*options)) : avcodec_open2(dec.get(), codec, nullptr);
    if (err < 0)
        return fail(std::string("cannot open the ") + codec->name + " decoder: " + av::errorText(err));
    return dec;
}

} // namespace tv::media
