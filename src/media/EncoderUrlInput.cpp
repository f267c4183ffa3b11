/*
 * Opens a URL source with libav through SourceDemuxer and delivers its decoded pictures and sound
 * into the input's queues. open maps the command line's input options onto demuxer options.
 * openSource opens the demuxer and decoders, and fixes the picture and sound formats on its first
 * success. readSource reads packets, paces them when needed, decodes and delivers them. With
 * recovery enabled, read runs keepSource, which reopens a lost source after growing pauses while a
 * keeper thread runs keepAlive to push a slate and silence. interrupted is libav's interrupt
 * callback; it combines the owner's abort, deadlineMs_ and aborted().
 */
#include "media/EncoderUrlInput.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace tv::media {

namespace {

// "2.5 s"
std::string secondsText(int ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// Input options of the command line under the names the demuxers use.
std::string demuxerOptionName(const std::string& name)
{
    // Any other name is passed to the demuxer unchanged.
    if (name == "s")
        return "video_size";
    if (name == "r")
        return "framerate";
    if (name == "pix_fmt")
        return "pixel_format";
    if (name == "ar")
        return "sample_rate";
    if (name == "ac")
        return "ch_layout";
    return name;
}

} // namespace

int64_t EncoderUrlInput::nowMs()
{
    // Uses the steady clock, so deadlines do not move when the wall clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A non-zero return makes a blocked libav call give up with AVERROR_EXIT, which openSource and
// readSource test for. A deadline of 0 means none.
int EncoderUrlInput::interrupted(void* opaque)
{
    auto* self = static_cast<EncoderUrlInput*>(opaque);
    if (self->openAbort_ && self->openAbort_->load())
        return 1;
    const int64_t deadline = self->deadlineMs_.load();
    if (deadline > 0 && nowMs() > deadline)
        return 1;
    return self->aborted() ? 1 : 0;
}

EncoderUrlInput::~EncoderUrlInput()
{
    // keepSource normally joins keeper_ itself; the joinable check covers a keeper still running
    // when the input is destroyed.
    stop();
    if (keeper_.joinable())
        keeper_.join();
}

Result<std::unique_ptr<EncoderInput>> EncoderUrlInput::open(const std::string& url,
                                                            const std::vector<OptionItem>& options,
                                                            const OpenSettings& settings)
{
    std::unique_ptr<EncoderUrlInput> in(new EncoderUrlInput);
    in->url_ = url;
    in->openAbort_ = settings.abort;
    in->recovery_ = settings.recovery;
    in->beforeFindStreamInfo_ = settings.beforeFindStreamInfo;

    for (const auto& o : options) {
        // -re and -f are handled here, and other flags are dropped. Valued options are renamed,
        // stored in options_, and recorded in given_ so that openSource can report the ones nobody
        // took.
        if (o.name == "re") {
            in->realTime_ = true;
        } else if (o.name == "f") {
            in->format_ = av_find_input_format(o.value.c_str());
            if (!in->format_)
                return fail("Unknown input format: '" + o.value + "'");
        } else if (o.isFlag) {
            // -an/-vn and the like on an input: nothing to hand to libav
        } else {
            std::string name = demuxerOptionName(o.name);
            std::string value = o.value;
            // A bare channel count is given a "c" suffix, so "2" becomes "2c", the layout text
            // libav reads as a number of channels.
            if (name == "ch_layout" && !value.empty() && value.find_first_not_of("0123456789") == std::string::npos)
                value += "c";
            av::dictSet(in->options_, name.c_str(), value.c_str());
            in->given_.insert(name);
        }
    }
    // rw_timeout is in microseconds, so 5000 ms becomes 5000000. An rw_timeout given explicitly is
    // left as it is.
    if (settings.readTimeoutMs > 0 && !av_dict_get(in->options_.get(), "rw_timeout", nullptr, 0))
        av::dictSetInt(in->options_, "rw_timeout", int64_t(settings.readTimeoutMs) * 1000);

    const bool kept = in->recovery_.enabled;
    // Only a kept source limits its first attempt; 0 means no deadline.
    if (auto opened = in->openSource(kept ? in->recovery_.firstAttemptMs : 0); !opened) {
        if (!kept || (settings.abort && settings.abort->load()))
            return fail(opened.error());
        // A kept source that is not there yet: its area shows the slate
        // until it comes, in the size the wall asked for.
        VideoFormat& f = in->videoFormat_;
        f.width = in->recovery_.width > 0 ? in->recovery_.width : kFallbackWidth;
        f.height = in->recovery_.height > 0 ? in->recovery_.height : kFallbackHeight;
        f.pixFmt = AV_PIX_FMT_YUV420P;
        f.timeBase = AVRational{1, kMicroseconds};
        // With formatsFixed_ set, a later successful openSource keeps these formats, and because
        // videoStream_ is not negative it reads the source's video stream; deliverVideo scales it
        // to this size.
        in->videoStream_ = 0;
        in->formatsFixed_ = true;
        if (in->recovery_.event)
            in->recovery_.event(url + " did not open: " + opened.error(), true);
    }
    return std::unique_ptr<EncoderInput>(std::move(in));
}

Status EncoderUrlInput::openSource(int limitMs)
{
    // The deadline covers only this open and is cleared afterwards, so later reads are not cut
    // short by it.
    deadlineMs_ = limitMs > 0 ? nowMs() + limitMs : 0;
    SourceDemuxer source;
    av::DictPtr dict = av::copyDict(options_.get());
    SourceDemuxer::Settings how;
    how.format = format_;
    how.interrupt = AVIOInterruptCB{&EncoderUrlInput::interrupted, this};
    how.beforeFindStreamInfo = [&](AVFormatContext* ctx) {
        if (beforeFindStreamInfo_)
            beforeFindStreamInfo_(ctx);
        return true;
    };
    auto failed = source.open(url_, dict, how);
    deadlineMs_ = 0;
    if (failed) {
        // With a limit set, AVERROR_EXIT is reported as no answer within the limit, e.g. "no
        // answer within 2.5 s".
        const bool timedOut = limitMs > 0 && failed->code == AVERROR_EXIT;
        if (timedOut)
            return fail(url_ + ": no answer within " + secondsText(limitMs));
        switch (failed->step) {
        case SourceDemuxer::Step::Analysis:
            return fail(url_ + ": could not find stream parameters: " + av::errorText(failed->code));
        case SourceDemuxer::Step::Streams:
            return fail(url_ + ": no video or audio stream");
        default:
            return fail(url_ + ": " + av::errorText(failed->code));
        }
    }
    AVFormatContext* ctx = source.context();
    // Once the formats are fixed only the streams the task knows are read.
    const int video = formatsFixed_ && videoStream_ < 0 ? -1 : source.videoStream();
    const int audio = formatsFixed_ && audioStream_ < 0 ? -1 : source.audioStream();

    // What the demuxer did not take goes to the decoders; what nobody takes
    // is an error, as on the command line.
    std::set<std::string> used;
    // Each decoder gets its own copy of the options left after the demuxer. Any given option
    // missing from the copy afterwards was consumed by that decoder and counts as used.
    auto openWith = [&](int index, av::CodecContextPtr& out) -> Status {
        av::DictPtr d = av::copyDict(dict.get());
        auto dec = source.openDecoder(index, 0, &d);
        const AVDictionaryEntry* e = nullptr;
        std::set<std::string> left;
        while ((e = av_dict_get(d.get(), "", e, AV_DICT_IGNORE_SUFFIX)))
            left.insert(e->key);
        if (!dec)
            return fail(url_ + ": " + dec.error());
        for (const auto& k : given_)
            if (!left.count(k))
                used.insert(k);
        out = std::move(dec.value());
        return {};
    };
    av::CodecContextPtr videoDec, audioDec;
    if (video >= 0)
        if (auto st = openWith(video, videoDec); !st)
            return st;
    if (audio >= 0)
        if (auto st = openWith(audio, audioDec); !st)
            return st;
    // The formats come from the first successful open only. A source reopened after a loss keeps
    // them, and deliverVideo converts its pictures to them.
    if (!formatsFixed_) {
        if (video >= 0) {
            AVCodecContext* d = videoDec.get();
            AVStream* st = ctx->streams[video];
            videoFormat_.width = d->width;
            videoFormat_.height = d->height;
            videoFormat_.pixFmt = d->pix_fmt;
            // Microsecond stamps, matching what decode computes and continuous keeps.
            videoFormat_.timeBase = AVRational{1, kMicroseconds};
            AVRational fr = av_guess_frame_rate(ctx, st, nullptr);
            if (fr.num > 0 && fr.den > 0)
                videoFormat_.frameRate = fr;
            AVRational sar = av_guess_sample_aspect_ratio(ctx, st, nullptr);
            videoFormat_.sampleAspect = sar.num > 0 ? sar : AVRational{1, 1};
            // The check comes after the fields are written, but formatsFixed_ stays false on this
            // failure, so a later attempt takes the formats again.
            if (d->width <= 0 || d->height <= 0 || d->pix_fmt == AV_PIX_FMT_NONE)
                return fail(url_ + ": the video stream's picture size or format is unknown");
        }
        if (audio >= 0) {
            AVCodecContext* d = audioDec.get();
            audioFormat_.sampleRate = d->sample_rate;
            audioFormat_.channels = d->ch_layout.nb_channels;
            audioFormat_.sampleFmt = d->sample_fmt;
            // Sound is stamped in samples: 48000 Hz gives 1/48000.
            audioFormat_.timeBase = AVRational{1, d->sample_rate > 0 ? d->sample_rate : 1};
        }
        // An option is unrecognized when it is still in dict after the demuxer opened, meaning the
        // demuxer left it, and no decoder consumed it either.
        for (const auto& k : given_)
            if (av_dict_get(dict.get(), k.c_str(), nullptr, 0) && !used.count(k))
                return fail("Unrecognized option '" + k + "' for input " + url_);
        videoStream_ = video;
        audioStream_ = audio;
        formatsFixed_ = true;
    }
    source_ = std::move(source);
    openVideo_ = video;
    openAudio_ = audio;
    videoDec_ = std::move(videoDec);
    audioDec_ = std::move(audioDec);
    // start_time is in microseconds (AV_TIME_BASE), as the subtractions in decode expect.
    // Resetting firstDts_ makes pace start anew at the next packet.
    startTime_ = ctx->start_time != AV_NOPTS_VALUE ? ctx->start_time : 0;
    firstDts_ = AV_NOPTS_VALUE;
    return {};
}

void EncoderUrlInput::closeSource()
{
    // The decoders are released before the demuxer that owns their streams, and the stream indices
    // are cleared.
    videoDec_.reset();
    audioDec_.reset();
    source_ = SourceDemuxer();
    openVideo_ = openAudio_ = -1;
}

bool EncoderUrlInput::deliverVideo(av::FramePtr frame)
{
    const VideoFormat& f = videoFormat_;
    // A picture that differs from the fixed format, such as one from a reopened source with
    // another size, is scaled to it. sws_getCachedContext reuses the context while the parameters
    // stay the same.
    if (frame->width != f.width || frame->height != f.height || frame->format != f.pixFmt) {
        sws_.reset(sws_getCachedContext(sws_.release(), frame->width, frame->height,
                                        static_cast<AVPixelFormat>(frame->format), f.width, f.height,
                                        f.pixFmt, SWS_BICUBIC, nullptr, nullptr, nullptr));
        av::FramePtr conv = av::makeFrame();
        // Returning true lets reading go on past a picture that cannot be converted; false is
        // returned only when the queue refuses a picture.
        if (!sws_ || !conv)
            return true;   // a picture that cannot be converted is skipped
        conv->format = f.pixFmt;
        conv->width = f.width;
        conv->height = f.height;
        if (av_frame_get_buffer(conv.get(), 0) < 0)
            return true;
        sws_scale(sws_.get(), frame->data, frame->linesize, 0, frame->height, conv->data, conv->linesize);
        av_frame_copy_props(conv.get(), frame.get());
        frame = std::move(conv);
    }
    // These tell keepAlive that the source delivers again, so a later loss can show the slate
    // anew.
    lastPictureMs_ = nowMs();
    slateShown_ = false;
    return videoQueue()->push(std::move(frame));
}

bool EncoderUrlInput::deliverSlate()
{
    const VideoFormat& f = videoFormat_;
    av::FramePtr frame = av::makeFrame();
    if (!frame)
        return true;
    frame->format = f.pixFmt;
    frame->width = f.width;
    frame->height = f.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return true;
    const std::vector<uint8_t> art = recovery_.slate ? recovery_.slate(f.width, f.height) : std::vector<uint8_t>{};
    ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    av_image_fill_black(frame->data, lines, f.pixFmt, AVCOL_RANGE_MPEG, f.width, f.height);
    // The slate art is used only when its size is exactly a packed YUV420P picture (alignment 1):
    // 1280x720 needs 1382400 bytes. Otherwise the slate stays black.
    if (f.pixFmt == AV_PIX_FMT_YUV420P &&
        art.size() == static_cast<size_t>(av_image_get_buffer_size(AV_PIX_FMT_YUV420P, f.width, f.height, 1))) {
        const uint8_t* planes[4] = {};
        int artLines[4] = {};
        // av_image_fill_arrays takes non-const plane pointers; the planes are only read, by
        // av_image_copy.
        av_image_fill_arrays(const_cast<uint8_t**>(planes), artLines, art.data(), AV_PIX_FMT_YUV420P, f.width,
                             f.height, 1);
        av_image_copy(frame->data, frame->linesize, planes, artLines, AV_PIX_FMT_YUV420P, f.width, f.height);
    }
    frame->pts = 0;   // a kept source is read on the task's clock, which stamps it
    return videoQueue()->push(std::move(frame));
}

bool EncoderUrlInput::deliverSilence(int64_t samples)
{
    const AudioFormat& f = audioFormat_;
    while (samples > 0) {
        av::FramePtr frame = av::makeFrame();
        if (!frame)
            return true;
        frame->format = f.sampleFmt;
        frame->sample_rate = f.sampleRate;
        av_channel_layout_default(&frame->ch_layout, f.channels);
        // Silence goes out in chunks of at most one second: 72000 samples at 48000 Hz become 48000
        // and then 24000.
        frame->nb_samples = static_cast<int>(std::min<int64_t>(samples, f.sampleRate));
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return true;
        av_samples_set_silence(frame->extended_data, 0, frame->nb_samples, f.channels, f.sampleFmt);
        samples -= frame->nb_samples;
        if (!audioQueue()->push(std::move(frame)))
            return false;
    }
    return true;
}

bool EncoderUrlInput::decode(AVCodecContext* dec, const AVPacket* pkt, bool video)
{
    // A refused packet is skipped. A null packet (flush) is drained even when refused.
    if (avcodec_send_packet(dec, pkt) < 0 && pkt)
        return true;   // a damaged packet is dropped, as players do
    AVStream* st = source_.context()->streams[video ? openVideo_ : openAudio_];
    for (;;) {
        av::FramePtr frame = av::makeFrame();
        if (!frame)
            return false;
        int err = avcodec_receive_frame(dec, frame.get());
        // EAGAIN, end of stream and decoder errors alike end this packet's draining.
        if (err < 0)
            return true;
        if (video) {
            // Picture time is the best-effort timestamp, else pts, in microseconds from the
            // source's start, then passed through continuous. A picture with no time at all is
            // given one there.
            int64_t ts = frame->best_effort_timestamp;
            if (ts == AV_NOPTS_VALUE)
                ts = frame->pts;
            frame->pts = continuous(ts == AV_NOPTS_VALUE
                                        ? AV_NOPTS_VALUE
                                        : av_rescale_q(ts, st->time_base, AVRational{1, kMicroseconds}) - startTime_);
            if (!deliverVideo(std::move(frame)))
                return false;
        } else {
            // Sound pts are moved into 1/sampleRate and the source's start is removed in the same
            // unit: a start of 1000000 µs at 48000 Hz subtracts 48000.
            if (frame->pts != AV_NOPTS_VALUE)
                frame->pts = av_rescale_q(frame->pts, st->time_base, audioFormat_.timeBase) -
                             av_rescale_q(startTime_, AVRational{1, kMicroseconds}, audioFormat_.timeBase);
            lastSoundMs_ = nowMs();
            if (!audioQueue()->push(std::move(frame)))
                return false;
        }
    }
}

int64_t EncoderUrlInput::continuous(int64_t us)
{
    // One frame at the fixed rate: 25 fps gives 40000 µs.
    const int64_t period = av_rescale(kMicroseconds, videoFormat_.frameRate.den, videoFormat_.frameRate.num);
    if (us == AV_NOPTS_VALUE)
        us = lastVideoUs_ == AV_NOPTS_VALUE ? 0 : lastVideoUs_ - videoOffsetUs_ + period;
    int64_t out = us + videoOffsetUs_;
    // The offset carries across jumps. If the last stamp was 10000000 and a restarted source sends
    // 0 at 25 fps, the offset grows by 10040000 and output continues at 10040000, one frame later.
    // Later pictures keep that offset.
    if (lastVideoUs_ != AV_NOPTS_VALUE && (out <= lastVideoUs_ || out > lastVideoUs_ + kMaxTimestampJumpUs)) {
        // A jump (a source restarted, a timestamp wrap): go on one frame after the last.
        videoOffsetUs_ += lastVideoUs_ + period - out;
        out = lastVideoUs_ + period;
    }
    lastVideoUs_ = out;
    return out;
}

// Each packet is due at paceStart_ plus its distance from firstDts_: a packet 2000000 µs after the
// first is due 2 s after paceStart_. A packet with no time passes at once. A subtraction overflow,
// a distance outside -kMaxPacingDriftUs to kMaxPacingSpanUs, or a due time more than the drift
// away from now restarts the schedule at this packet. The wait sleeps in 20 ms slices and returns
// false only when aborted.
bool EncoderUrlInput::pace(const AVPacket* pkt)
{
    const int64_t dts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    if (dts == AV_NOPTS_VALUE)
        return true;
    const int64_t us = av_rescale_q(dts, source_.context()->streams[pkt->stream_index]->time_base,
                                    AVRational{1, kMicroseconds});
    const auto now = std::chrono::steady_clock::now();
    // A timestamp far from the first (a source that jumped) is a jump, never
    // a wait computed out of range.
    int64_t sinceFirst = 0;
    const bool jumped = firstDts_ == AV_NOPTS_VALUE || __builtin_sub_overflow(us, firstDts_, &sinceFirst) ||
                        sinceFirst < -kMaxPacingDriftUs || sinceFirst > kMaxPacingSpanUs;
    const auto due = jumped ? now : paceStart_ + std::chrono::microseconds(sinceFirst);
    if (jumped || due - now > std::chrono::microseconds(kMaxPacingDriftUs) ||
        now - due > std::chrono::microseconds(kMaxPacingDriftUs)) {
        // The first packet, or a jump: this packet is due now.
        firstDts_ = us;
        paceStart_ = now;
        return true;
    }
    while (!aborted()) {
        const auto left = due - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero())
            return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return false;
}

// Returns nullopt when aborted or when a queue refuses a frame, an empty string at a normal end of
// input after the decoders are flushed, and otherwise the reason reading failed.
std::optional<std::string> EncoderUrlInput::readSource()
{
    const bool wantVideo = videoQueue() && videoDec_;
    const bool wantAudio = audioQueue() && audioDec_;
    const bool kept = recovery_.enabled;
    // A kept file plays at its own speed; a live source is taken as it
    // comes (pacing it would hold back what the analysis read ahead).
    AVIOContext* io = source_.context()->pb;
    const bool seekable = io && (io->seekable & AVIO_SEEKABLE_NORMAL);
    av::PacketPtr pkt = av::makePacket();
    if (!pkt)
        return std::string("out of memory");
    while (!aborted()) {
        // A kept source gets a stall deadline for every read. With stallMs 5000, a read that
        // returns nothing for 5 s is interrupted and reported as "no data for 5.0 s".
        deadlineMs_ = kept ? nowMs() + recovery_.stallMs : 0;
        int err = av_read_frame(source_.context(), pkt.get());
        deadlineMs_ = 0;
        if (err >= 0)
            lastPacketMs_ = nowMs();
        if (err == AVERROR_EOF)
            break;
        if (err < 0) {
            if (aborted())
                return std::nullopt;
            if (kept && err == AVERROR_EXIT)
                return "no data for " + secondsText(recovery_.stallMs);
            return url_ + ": " + av::errorText(err);
        }
        const bool isVideo = wantVideo && pkt->stream_index == openVideo_;
        const bool isAudio = wantAudio && pkt->stream_index == openAudio_;
        // Pacing applies with -re, or to a kept source that can seek (a file); anything else is
        // taken as fast as it comes.
        if ((isVideo || isAudio) && (realTime_ || (kept && seekable)) && !pace(pkt.get()))
            return std::nullopt;
        bool ok = true;
        if (isVideo)
            ok = decode(videoDec_.get(), pkt.get(), true);
        else if (isAudio)
            ok = decode(audioDec_.get(), pkt.get(), false);
        av_packet_unref(pkt.get());
        if (!ok)
            return std::nullopt;
    }
    if (aborted())
        return std::nullopt;
    // After the end of the input, a null packet flushes the frames each decoder still holds.
    if (wantVideo && !decode(videoDec_.get(), nullptr, true))
        return std::nullopt;
    if (wantAudio && !decode(audioDec_.get(), nullptr, false))
        return std::nullopt;
    return std::string();
}

void EncoderUrlInput::read()
{
    // Pacing is anchored at the task's start, the same instant for all inputs.
    paceStart_ = run_.start;
    if (!recovery_.enabled) {
        // An empty reason is a normal end and is not reported.
        if (auto why = readSource(); why && !why->empty())
            run_.fail(*why);
        return;
    }
    keepSource();
}

// The reading thread of a kept source: read it while it delivers, open it
// again when it does not, pausing between attempts as the Players' restarts
// do. The keeper thread shows the slate and plays silence meanwhile.
void EncoderUrlInput::keepSource()
{
    // The times start at now so that the keeper does not put up the slate or silence at once.
    lastPictureMs_ = lastSoundMs_ = lastPacketMs_ = nowMs();
    keeper_ = std::thread([this] {
        platform::setCurrentThreadName("tv-enc-keep");
        keepAlive();
    });
    // open leaves no context when a kept source did not open, and then the first reopen waits
    // retryFirstMs.
    bool lost = !source_.context();
    int pauseMs = lost ? recovery_.retryFirstMs : 0;
    int64_t openedAt = nowMs();
    auto pause = [&](int ms) {
        const int64_t until = nowMs() + ms;
        while (!aborted() && nowMs() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(until - nowMs(), 20)));
    };
    auto nextPause = [&](bool quick) {
        // Pauses double up to retryMaxMs while attempts fail quickly: with 1000 and 8000 they go
        // 2000, 4000, 8000, 8000. A run lasting at least healthyRunMs starts again at
        // retryFirstMs.
        return quick && pauseMs > 0 ? std::min(pauseMs * 2, recovery_.retryMaxMs) : recovery_.retryFirstMs;
    };
    if (lost)
        pause(pauseMs);
    while (!aborted()) {
        if (!source_.context()) {
            // Each reopen is limited to attemptMs by the interrupt deadline.
            auto opened = openSource(recovery_.attemptMs);
            if (aborted())
                break;
            if (!opened) {
                pauseMs = nextPause(true);
                pause(pauseMs);
                continue;
            }
            openedAt = nowMs();
            if (lost && recovery_.event)
                recovery_.event(url_ + " is back", false);
            lost = false;
        }
        auto why = readSource();
        // nullopt, meaning aborted or refused, ends keeping. An end or a failure closes the source
        // and leads to a pause and another open.
        if (!why)
            break;
        closeSource();
        lost = true;
        if (recovery_.event)
            recovery_.event(url_ + (why->empty() ? std::string(" ended") : " was lost: " + *why), true);
        pauseMs = nextPause(nowMs() - openedAt < recovery_.healthyRunMs);
        pause(pauseMs);
    }
    {
        // keeperStop_ is set under the mutex the keeper waits with, so the notify cannot be
        // missed. The join makes the keeper finish before read returns.
        std::lock_guard lock(keeperMutex_);
        keeperStop_ = true;
    }
    keeperWake_.notify_all();
    keeper_.join();
}

void EncoderUrlInput::keepAlive()
{
    const bool slate = videoQueue() != nullptr;
    // Silence needs a sample rate above zero, which is set only when a source's sound format was
    // fixed.
    const bool silence = audioQueue() != nullptr && audioFormat_.sampleRate > 0;
    std::unique_lock lock(keeperMutex_);
    while (!keeperStop_ && !aborted()) {
        // Wakes every kSilenceBlockMs, or earlier when notified.
        keeperWake_.wait_for(lock, std::chrono::milliseconds(kSilenceBlockMs));
        const int64_t now = nowMs();
        // A source that still sends is not gone (a still picture, a slow
        // decoder): its last picture stays until it stops.
        if (slate && !slateShown_ && now - lastPictureMs_ > recovery_.slateAfterMs &&
            now - lastPacketMs_ > recovery_.slateAfterMs) {
            slateShown_ = true;
            if (!deliverSlate())
                return;
        }
        // While nothing comes from the source its sound goes on as silence:
        // the muxer would otherwise hold every picture back for it.
        const int64_t quiet = now - lastSoundMs_;
        // Fills exactly the quiet time since the last sound: 200 ms at 48000 Hz gives 9600
        // samples. Moving lastSoundMs_ to now keeps the next block from repeating it.
        if (silence && now - lastPacketMs_ > kSilenceAfterMs && quiet > 0) {
            lastSoundMs_ = now;
            if (!deliverSilence(av_rescale(quiet, audioFormat_.sampleRate, 1000)))
                return;
        }
    }
}

} // namespace tv::media
