#include "media/PlayerStages.h"

#include "media/FilterChain.h"
#include "media/PlayerOutlets.h"
#include "platform/ThreadName.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace tv::media {

namespace {

// Packets buffered between the reader and each decoder.
constexpr std::size_t kVideoQueuePackets = 64;
constexpr std::size_t kAudioQueuePackets = 256;
// Decoded pictures waiting for their time. The decoder fills this queue in
// bursts (it wakes when half of it has been shown): decoding runs with warm
// caches instead of one picture per wake-up, which costs a fifth more CPU.
constexpr std::size_t kVideoQueueFrames = 8;
// A live source whose queue holds more than this is behind: its pictures
// and sound are handed on without waiting until the backlog is gone. Each
// picture allowed here is one more that a live cell may lag its source for
// good (what the opening's analysis read is played out at the source's pace
// otherwise); two are enough to ride out the network's jitter.
constexpr std::size_t kLiveVideoBacklog = 2;
constexpr std::size_t kLiveAudioBacklog = 4;
// A picture later than this is dropped rather than shown.
constexpr double kLateDropSeconds = 0.1;
// Picture period assumed when the source names no frame rate.
constexpr double kDefaultFrameSeconds = 0.04;
// Upper bound of decoding threads per picture decoder. Pictures up to
// kSingleThreadPixels decode on one thread: a wall runs many Players, and
// frame threads cost CPU time that a picture of that size does not need.
constexpr int kMaxDecoderThreads = 4;
constexpr int64_t kSingleThreadPixels = 1920 * 1088;

// Why a blocking call that the stall watch interrupted failed.
std::string noDataText()
{
    return "no data for " + std::to_string(Playback::kStallTimeoutMs / 1000) + " seconds";
}

bool isUdpUrl(const std::string& url)
{
    return url.rfind("udp://", 0) == 0;
}

int interruptCallback(void* opaque)
{
    auto* p = static_cast<Playback*>(opaque);
    if (p->stopping)
        return 1;
    const int64_t started = p->ioStartedMs.load();
    return started != 0 && Playback::nowMs() - started > Playback::kStallTimeoutMs ? 1 : 0;
}

// Media time of a filtered item: its own, or the one after the last.
double itemSeconds(const AVFrame* frame, AVRational timeBase, double following)
{
    if (frame->pts != AV_NOPTS_VALUE)
        return frame->pts * av_q2d(timeBase);
    return std::isnan(following) ? 0.0 : following;
}

// Feeds `decoded` to the filter chain, built anew first when the owner's
// text or the picture's format changed. False: nothing to pull (the text
// cannot be built, or the chain refused the picture).
bool pushFiltered(FilterChain& chain, PlayerOutlets::TextView& text, bool video, AVFrame* decoded,
                  AVRational timeBase, PlayerOutlets& outlets)
{
    text.take(outlets, video);
    if (chain.needsRebuild(text.text(), decoded)) {
        if (Status st = chain.build(text.text(), decoded, timeBase); !st) {
            outlets.setLastError(st.error());
            av_log(nullptr, AV_LOG_ERROR, "%s\n", st.error().c_str());
        }
    }
    return chain.ready() && chain.push(decoded) >= 0;
}

} // namespace

void StageThread::nameThread(const char* name)
{
    platform::setCurrentThreadName(name);
}

// --- Playback ---------------------------------------------------------------

Playback::Playback(std::string url_, std::string shownUrl_, bool audioWanted_, PlayerOutlets& outlets_)
    : url(std::move(url_)), shownUrl(std::move(shownUrl_)), audioWanted(audioWanted_), outlets(outlets_),
      frameSeconds(kDefaultFrameSeconds), videoPackets(kVideoQueuePackets),
      audioPackets(kAudioQueuePackets), videoFrames(kVideoQueueFrames)
{
}

Playback::~Playback()
{
    stop();
}

int64_t Playback::nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t Playback::nowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void Playback::requestStop()
{
    {
        std::lock_guard lock(waitMutex);
        stopping = true;
    }
    waitCv.notify_all();
    videoPackets.stop();
    audioPackets.stop();
    videoFrames.stop();
}

void Playback::stop()
{
    requestStop();
    reader.join();
    videoDecoding.join();
    videoOutput.join();
    audioDecoding.join();
}

bool Playback::waitUntil(PlaybackClock::Clock::time_point due)
{
    std::unique_lock lock(waitMutex);
    return !waitCv.wait_until(lock, due, [&] { return stopping.load(); });
}

void Playback::decoderFinished(bool reachedEnd)
{
    if (--decodersRunning == 0 && reachedEnd && !stopping && events.ended)
        events.ended();
}

// --- SourceReader -------------------------------------------------------------

void SourceReader::start()
{
    launch("tv-read", [this] { run(); });
}

void SourceReader::openFailed(const std::string& why)
{
    p_.outlets.setLastError("Cannot open " + p_.shownUrl + ": " + why);
    if (p_.events.openFailed)
        p_.events.openFailed();
}

void SourceReader::run()
{
    if (!openSource() || !openDecoders())
        return;
    AVFormatContext* in = p_.source.context();
    const bool seekable = in->pb && (in->pb->seekable & AVIO_SEEKABLE_NORMAL);
    p_.live = !seekable && (in->duration == AV_NOPTS_VALUE || in->duration <= 0);

    const int width = p_.videoDecoder ? p_.videoDecoder->width : 0;
    const int height = p_.videoDecoder ? p_.videoDecoder->height : 0;
    if (p_.events.opened)
        p_.events.opened(in->duration, width, height);

    p_.decodersRunning = (p_.videoIndex >= 0 ? 1 : 0) + (p_.audioIndex >= 0 ? 1 : 0);
    if (p_.videoIndex >= 0) {
        p_.videoDecoding.start();
        p_.videoOutput.start();
    }
    if (p_.audioIndex >= 0)
        p_.audioDecoding.start();
    readPackets();
}

bool SourceReader::openSource()
{
    av::DictPtr options;
    if (isUdpUrl(p_.url)) {
        // Many UDP sources on one machine: a large kernel buffer, and a full
        // buffer costs packets, not the whole source.
        av::dictSetInt(options, "buffer_size", Playback::kUdpBufferBytes);
        av::dictSet(options, "overrun_nonfatal", "1");
    }
    SourceDemuxer::Settings how;
    how.interrupt = AVIOInterruptCB{&interruptCallback, &p_};
    how.blocking = [this](bool on) { p_.ioStartedMs = on ? Playback::nowMs() : 0; };
    how.audio = p_.audioWanted;
    how.beforeFindStreamInfo = [this](AVFormatContext* ctx) {
        return p_.events.beforeFindStreamInfo ? p_.events.beforeFindStreamInfo(ctx) : !p_.stopping;
    };
    const auto failed = p_.source.open(p_.url, options, how);
    if (!failed)
        return true;
    using Step = SourceDemuxer::Step;
    const auto reason = [&] { return failed->code == AVERROR_EXIT ? noDataText() : av::errorText(failed->code); };
    switch (failed->step) {
    case Step::Open:
        openFailed(reason());
        break;
    case Step::Analysis:
        openFailed("its streams cannot be analysed: " + reason());
        break;
    case Step::Streams:
        openFailed("it has no stream that can be decoded");
        break;
    case Step::BeforeAnalysis:
        break;   // being stopped
    }
    return false;
}

bool SourceReader::openDecoders()
{
    AVFormatContext* in = p_.source.context();
    p_.videoIndex = p_.source.videoStream();
    p_.audioIndex = p_.source.audioStream();
    if (p_.videoIndex >= 0) {
        const AVCodecParameters* par = in->streams[p_.videoIndex]->codecpar;
        const int threads = int64_t(par->width) * par->height <= kSingleThreadPixels
                                ? 1
                                : std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1,
                                             kMaxDecoderThreads);
        auto decoder = p_.source.openDecoder(p_.videoIndex, threads);
        if (!decoder) {
            openFailed("its pictures cannot be decoded");
            return false;
        }
        p_.videoDecoder = std::move(decoder.value());
        AVStream* st = in->streams[p_.videoIndex];
        p_.videoTimeBase = st->time_base;
        const AVRational rate = av_guess_frame_rate(in, st, nullptr);
        if (rate.num > 0 && rate.den > 0)
            p_.frameSeconds = av_q2d(av_inv_q(rate));
    }
    if (p_.audioIndex >= 0) {
        if (auto decoder = p_.source.openDecoder(p_.audioIndex, 1)) {
            p_.audioDecoder = std::move(decoder.value());
            p_.audioTimeBase = in->streams[p_.audioIndex]->time_base;
        } else {
            // Pictures without sound are still worth showing.
            in->streams[p_.audioIndex]->discard = AVDISCARD_ALL;
            p_.audioIndex = -1;
        }
    }
    if (p_.videoIndex < 0 && p_.audioIndex < 0) {
        openFailed("it has no stream that can be decoded");
        return false;
    }
    return true;
}

void SourceReader::readPackets()
{
    AVFormatContext* in = p_.source.context();
    // The stall watch counts from the last packet; time spent waiting for
    // room in a queue does not count.
    av::PacketPtr packet = av::makePacket();
    p_.ioStartedMs = Playback::nowMs();
    // What the source delivered: the I/O layer's count where there is one
    // (transport bytes), the packets' sizes otherwise.
    int64_t bytesCounted = in->pb ? in->pb->bytes_read : 0;
    while (!p_.stopping && packet) {
        int err = av_read_frame(in, packet.get());
        if (in->pb) {
            p_.outlets.bytesReceived +=
                static_cast<uint64_t>(std::max<int64_t>(in->pb->bytes_read - bytesCounted, 0));
            bytesCounted = in->pb->bytes_read;
        } else if (err >= 0) {
            p_.outlets.bytesReceived += static_cast<uint64_t>(packet->size);
        }
        if (err == AVERROR(EAGAIN)) {
            if (Playback::nowMs() - p_.ioStartedMs > Playback::kStallTimeoutMs)
                err = AVERROR_EXIT;
            else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
        }
        // (avio_feof() would read again, outside the stall watch: look at the flags.)
        if (err == AVERROR_EOF || (err < 0 && in->pb && in->pb->eof_reached && !in->pb->error)) {
            // Let the decoders drain; the last one to finish reports the end.
            if (p_.videoIndex >= 0)
                p_.videoPackets.push(av::PacketPtr());
            if (p_.audioIndex >= 0)
                p_.audioPackets.push(av::PacketPtr());
            return;
        }
        if (err < 0) {
            if (p_.stopping)
                return;
            p_.outlets.setLastError("Reading " + p_.shownUrl + " stopped: " +
                                    (err == AVERROR_EXIT ? noDataText() : av::errorText(err)));
            p_.requestStop();
            if (p_.events.stopped)
                p_.events.stopped();
            return;
        }
        bool queued = true;
        if (packet->stream_index == p_.videoIndex) {
            // When it came, for the picture it carries.
            packet->opaque = reinterpret_cast<void*>(static_cast<intptr_t>(Playback::nowUs()));
            queued = p_.videoPackets.push(std::move(packet));
            packet = av::makePacket();
        } else if (packet->stream_index == p_.audioIndex) {
            queued = p_.audioPackets.push(std::move(packet));
            packet = av::makePacket();
        } else {
            av_packet_unref(packet.get());
        }
        if (!queued)
            return;
        p_.ioStartedMs = Playback::nowMs();
    }
}

// --- VideoDecoder -------------------------------------------------------------

void VideoDecoder::start()
{
    launch("tv-vdec", [this] { run(); });
}

int64_t VideoDecoder::arrivalOf(int64_t pts)
{
    if (arrivals_.empty())
        return 0;
    for (auto it = arrivals_.begin(); it != arrivals_.end(); ++it)
        if (it->first == pts && pts != AV_NOPTS_VALUE) {
            const int64_t arrival = it->second;
            arrivals_.erase(it);
            return arrival;
        }
    // No time stamp to go by: the oldest packet still unmatched.
    const int64_t arrival = arrivals_.front().second;
    arrivals_.pop_front();
    return arrival;
}

void VideoDecoder::run()
{
    // More unmatched packets than this are of pictures the decoder dropped.
    constexpr std::size_t kMostPending = 64;
    AVCodecContext* decoder = p_.videoDecoder.get();
    av::FramePtr frame = av::makeFrame();
    DecodeEconomy economy(DecodeEconomy::baseLoopFilter(decoder->width, decoder->height, p_.lightDecoding));
    while (auto item = p_.videoPackets.pop()) {
        // Behind a live source (or dropping late pictures): decode less first.
        economy.apply(decoder, p_.live ? int(p_.videoPackets.size() + p_.videoFrames.size()) : 0,
                      p_.outlets.picturesDropped, Playback::nowMs());
        const AVPacket* packet = item->get();
        const int sent = avcodec_send_packet(decoder, packet);
        p_.outlets.countDecodeError(sent);
        if (packet && sent >= 0) {
            arrivals_.emplace_back(packet->pts, static_cast<int64_t>(reinterpret_cast<intptr_t>(packet->opaque)));
            if (arrivals_.size() > kMostPending)
                arrivals_.pop_front();
        }
        while (frame && !p_.stopping && avcodec_receive_frame(decoder, frame.get()) >= 0) {
            p_.outlets.countDamaged(frame.get());
            DecodedPicture picture;
            picture.arrivalUs = arrivalOf(frame->pts);
            picture.decodedUs = Playback::nowUs();
            frame->pts = frame->best_effort_timestamp;
            picture.frame = std::move(frame);
            if (!p_.videoFrames.push(std::move(picture)))
                return;
            frame = av::makeFrame();
        }
        if (!packet) {
            p_.videoFrames.push(DecodedPicture{}); // the end
            return;
        }
    }
}

// --- VideoOutput --------------------------------------------------------------

void VideoOutput::start()
{
    launch("tv-vout", [this] { run(); });
}

void VideoOutput::run()
{
    av::FramePtr filtered = av::makeFrame();
    FilterChain chain(FilterChain::Kind::Video);
    PlayerOutlets::TextView text;
    double lastSeconds = NAN;
    bool reachedEnd = false;

    while (auto item = p_.videoFrames.pop()) {
        AVFrame* decoded = item->frame.get();
        if (!decoded) {
            reachedEnd = true;
            break;
        }
        p_.outlets.probe(decoded);
        if (!pushFiltered(chain, text, true, decoded, p_.videoTimeBase, p_.outlets))
            continue;
        const AVRational tb = chain.outputTimeBase();
        while (!p_.stopping && chain.pull(filtered.get()) >= 0) {
            const double seconds =
                itemSeconds(filtered.get(), tb, std::isnan(lastSeconds) ? NAN : lastSeconds + p_.frameSeconds);
            lastSeconds = seconds;
            deliver(filtered.get(), seconds, *item);
            av_frame_unref(filtered.get());
        }
    }
    p_.decoderFinished(reachedEnd);
}

void VideoOutput::deliver(const AVFrame* frame, double seconds, const DecodedPicture& from)
{
    // A live source whose reader keeps time itself goes on at once.
    const bool paced = !p_.live || p_.outlets.paceLive;
    if (paced && p_.live && p_.videoPackets.size() + p_.videoFrames.size() > kLiveVideoBacklog) {
        // Behind a live source: catch up instead of waiting.
        p_.videoClock.reset();
        p_.videoClock.schedule(seconds);
    } else if (paced) {
        const PlaybackClock::Schedule when = p_.videoClock.schedule(seconds);
        if (when.verdict == PlaybackClock::Verdict::Wait) {
            if (!p_.waitUntil(when.due))
                return;
        } else if (when.verdict == PlaybackClock::Verdict::Late && when.lateSeconds > kLateDropSeconds) {
            ++p_.outlets.picturesDropped;
            return;
        }
    }
    ++p_.outlets.picturesShown;
    p_.outlets.handPicture(frame, seconds, from.arrivalUs, from.decodedUs);
}

// --- AudioDecoder -------------------------------------------------------------

void AudioDecoder::start()
{
    launch("tv-audio", [this] { run(); });
}

void AudioDecoder::run()
{
    AVCodecContext* decoder = p_.audioDecoder.get();
    av::FramePtr frame = av::makeFrame();
    av::FramePtr filtered = av::makeFrame();
    FilterChain chain(FilterChain::Kind::Audio);
    PlayerOutlets::TextView text;
    double nextSeconds = NAN;
    bool reachedEnd = false;

    const auto filterAndDeliver = [&](AVFrame* decoded) {
        decoded->pts = decoded->best_effort_timestamp;
        if (!pushFiltered(chain, text, false, decoded, p_.audioTimeBase, p_.outlets))
            return;
        const AVRational tb = chain.outputTimeBase();
        while (!p_.stopping && chain.pull(filtered.get()) >= 0) {
            const double seconds = itemSeconds(filtered.get(), tb, nextSeconds);
            if (filtered->sample_rate > 0)
                nextSeconds = seconds + double(filtered->nb_samples) / filtered->sample_rate;
            deliver(filtered.get(), seconds);
            av_frame_unref(filtered.get());
        }
    };

    while (auto item = p_.audioPackets.pop()) {
        const AVPacket* packet = item->get();
        p_.outlets.countDecodeError(avcodec_send_packet(decoder, packet));
        while (!p_.stopping && avcodec_receive_frame(decoder, frame.get()) >= 0) {
            p_.outlets.countDamaged(frame.get());
            filterAndDeliver(frame.get());
            av_frame_unref(frame.get());
        }
        if (!packet) {
            reachedEnd = true;
            break;
        }
    }
    p_.decoderFinished(reachedEnd);
}

void AudioDecoder::deliver(const AVFrame* frame, double seconds)
{
    if (p_.live && p_.audioPackets.size() > kLiveAudioBacklog) {
        p_.audioClock.reset();
        p_.audioClock.schedule(seconds);
    } else {
        const PlaybackClock::Schedule when = p_.audioClock.schedule(seconds);
        if (when.verdict == PlaybackClock::Verdict::Wait && !p_.waitUntil(when.due))
            return;
    }
    p_.outlets.handSound(frame);
}

} // namespace tv::media
