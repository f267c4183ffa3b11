#pragma once
// The stages of one playback of a TFFPlayer, each an object on a thread of
// its own, named as `top -H` shows it:
//
//   SourceReader  "tv-read"   opens the source, analyses it, opens the
//                             decoders, starts the other stages, then reads
//                             packets into the decoders' queues
//   VideoDecoder  "tv-vdec"   decodes video packets into pictures, a few
//                             pictures ahead of their time
//   VideoOutput   "tv-vout"   filters the pictures, paces them on the
//                             playback's clock and hands them to the frame hook
//   AudioDecoder  "tv-audio"  decodes, filters and paces the sound and hands
//                             it to the audio hook (its own output)
//
// Playback is what they share: the stop flag, the queues between them, the
// clocks and what the opening learnt. It owns the stages; the component that
// made it stops it with stop(), which returns once every stage has ended.
// The stages report to the component through PlaybackEvents, on their own
// threads.
//
// Lock order: a thread holding one of these takes none listed above it.
//   1. Playback::waitMutex            the stop flag and the opener's wait
//   2. the hook locks of PlayerOutlets held while a hook runs; the hook
//                                     takes no other lock of the component
//   3. PlayerOutlets' text lock       filter texts and the last error
//   4. each BoundedQueue's own lock   never held across another call
// In practice no stage holds two of them at once.

#include "media/BoundedQueue.h"
#include "media/DecodeEconomy.h"
#include "media/LibAV.h"
#include "media/PlaybackClock.h"
#include "media/SourceDemuxer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tv::media {

class PlayerOutlets;
struct Playback;

// A decoded picture between the video decoder and the video output, with
// when its first packet came out of the demuxer and when it was decoded
// (monotonic clock, microseconds; 0: unknown). A null frame ends the stream.
struct DecodedPicture {
    av::FramePtr frame;
    int64_t arrivalUs = 0;
    int64_t decodedUs = 0;
};

// Reports of a playback's stages, called on the stage's thread.
struct PlaybackEvents {
    // After the source has opened, before its streams are analysed; returns
    // once the owner has seen the context, false when the playback is being
    // stopped meanwhile.
    std::function<bool(AVFormatContext* context)> beforeFindStreamInfo;
    // The open failed; the outlets' last error says why.
    std::function<void()> openFailed;
    std::function<void(int64_t duration, int width, int height)> opened;
    // Reading stopped (an error, or no data for the stall time); the outlets'
    // last error says why.
    std::function<void()> stopped;
    // Every stream has been played to its end.
    std::function<void()> ended;
};

// A stage's thread.
class StageThread {
public:
    StageThread() = default;
    StageThread(const StageThread&) = delete;
    StageThread& operator=(const StageThread&) = delete;
    ~StageThread() { join(); }
    void join()
    {
        if (thread_.joinable())
            thread_.join();
    }

protected:
    template <typename F>
    void launch(const char* name, F body)
    {
        thread_ = std::thread([name, body = std::move(body)]() mutable {
            nameThread(name);
            body();
        });
    }

private:
    static void nameThread(const char* name);
    std::thread thread_;
};

class SourceReader : public StageThread {
public:
    SourceReader(Playback& playback) : p_(playback) {}
    void start();

private:
    void run();
    bool openSource();
    bool openDecoders();
    void readPackets();
    void openFailed(const std::string& why);

    Playback& p_;
};

class VideoDecoder : public StageThread {
public:
    VideoDecoder(Playback& playback) : p_(playback) {}
    void start();

private:
    void run();
    // The arrival of the packet of the picture of time stamp `pts`.
    int64_t arrivalOf(int64_t pts);

    Playback& p_;
    // Sent packets' time stamps and arrivals, oldest first.
    std::deque<std::pair<int64_t, int64_t>> arrivals_;
};

class VideoOutput : public StageThread {
public:
    VideoOutput(Playback& playback) : p_(playback) {}
    void start();

private:
    void run();
    void deliver(const AVFrame* frame, double seconds, const DecodedPicture& from);
    Playback& p_;
};

class AudioDecoder : public StageThread {
public:
    AudioDecoder(Playback& playback) : p_(playback) {}
    void start();

private:
    void run();
    void deliver(const AVFrame* frame, double seconds);
    Playback& p_;
};

struct Playback {
    // A source that delivers no packet for this long counts as stopped.
    static constexpr int kStallTimeoutMs = 10000;
    // Kernel receive buffer asked for UDP sources unless the URL says otherwise.
    static constexpr int kUdpBufferBytes = 8 * 1024 * 1024;

    Playback(std::string url, std::string shownUrl, bool audioWanted, PlayerOutlets& outlets);
    ~Playback();
    Playback(const Playback&) = delete;
    Playback& operator=(const Playback&) = delete;

    // Starts the reader, which starts the other stages once the source is open.
    void start() { reader.start(); }
    // Stops every stage and waits for them.
    void stop();
    // Wakes every stage to end.
    void requestStop();
    // Sleeps until `due`; false when the playback is being stopped.
    bool waitUntil(PlaybackClock::Clock::time_point due);
    // The last decoder to end reports the end (when it reached it).
    void decoderFinished(bool reachedEnd);
    static int64_t nowMs();
    static int64_t nowUs();

    const std::string url;
    const std::string shownUrl; // url without user name and password, for messages
    const bool audioWanted;
    PlayerOutlets& outlets;
    PlaybackEvents events;      // set before start()
    DecodeEconomy::LightDecoding lightDecoding; // set before start()

    std::atomic<bool> stopping{false};
    std::mutex waitMutex;
    std::condition_variable waitCv;

    // When the blocking libav call under way started (0: none under way).
    std::atomic<int64_t> ioStartedMs{0};

    // Written by the reader before it starts the other stages.
    SourceDemuxer source;
    bool live = false;
    int videoIndex = -1;
    int audioIndex = -1;
    AVRational videoTimeBase{1, AV_TIME_BASE};
    AVRational audioTimeBase{1, AV_TIME_BASE};
    double frameSeconds;
    av::CodecContextPtr videoDecoder;
    av::CodecContextPtr audioDecoder;
    std::atomic<int> decodersRunning{0};

    BoundedQueue<av::PacketPtr> videoPackets;
    BoundedQueue<av::PacketPtr> audioPackets;
    BoundedQueue<DecodedPicture> videoFrames;
    PlaybackClock videoClock;
    PlaybackClock audioClock;

    // The reader first: it starts the others, so once it has ended they are
    // all known.
    SourceReader reader{*this};
    VideoDecoder videoDecoding{*this};
    VideoOutput videoOutput{*this};
    AudioDecoder audioDecoding{*this};
};

} // namespace tv::media
