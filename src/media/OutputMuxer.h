#pragma once
// OutputMuxer: one destination of the wall. It owns the muxer and the
// connection of that destination and a thread of its own ("tv-out<N>") that
// opens it, writes the packets the encoders hand over and, when the
// destination fails, closes it, keeps the reason in its OutputCounters and
// opens it again after a back-off (1, 2, 4 ... 30 s). The encoder's thread
// only queues packets and never waits for a destination: a destination that
// does not keep up fills its bounded queue and is failed and reopened.
//
// A muxer that writes files of its own (HLS) may write them to memory
// instead (Setup::files): each file it opens is a buffer, handed over whole
// when the muxer closes it; nothing touches the disk.
//
// A listener (an SRT "mode=listener" or "listen=1" URL) waits for its caller
// without counting as a failure, and a caller that leaves sends it back to
// waiting. A file is opened once: a file that fails stays failed (opening it
// again would empty it).
//
// Threads: constructed where the output is set up (before the task starts);
// started, fed (push), finished and destroyed by the encoder task; everything
// else runs on its own thread.

#include "common/TransportStream.h"
#include "media/EncoderOutputSettings.h"
#include "media/LibAV.h"
#include "platform/Result.h"
#include "media/OutputCounters.h"
#include "media/OutputFiles.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tv {
class TMemoryAccessAdapter;
}

namespace tv::media {

class OutputMuxer {
public:
    using Clock = std::chrono::steady_clock;
    using Options = std::vector<std::pair<std::string, std::string>>;

    // Whole transport-stream packets per write of a memory output.
    static constexpr int kCustomIOBufferBytes = static_cast<int>(kTsPacketBytes) * 174;
    // Packets waiting for a destination; more means it does not keep up.
    static constexpr std::size_t kMaxQueuedBytes = std::size_t(16) << 20;
    // What the encoder made before the first open is kept up to this much
    // (the oldest goes first), so that a destination opened at the start
    // misses nothing.
    static constexpr std::size_t kMaxWaitingBytes = std::size_t(4) << 20;
    static constexpr std::chrono::seconds kFirstRetry{1};
    static constexpr std::chrono::seconds kLongestRetry{30};
    static constexpr std::chrono::milliseconds kQueueWait{100};

    // One stream as its encoder made it, taken once the encoder is open:
    // the muxer thread never reads the encoder the task's thread works with.
    struct Stream {
        std::shared_ptr<const AVCodecParameters> parameters;
        AVRational timeBase{0, 1};
        AVRational frameRate{0, 1};
        bool video = false;
        static Stream of(const AVCodecContext* encoder, bool video);
    };

    struct Setup {
        int index = 0;                             // for the thread's name
        const AVOutputFormat* format = nullptr;
        std::string url;                           // used when stream is null
        TMemoryAccessAdapter* stream = nullptr;
        void* privateData = nullptr;
        Options formatOptions;                     // set on every new muxer
        Options protocolOptions;                   // handed to every open of the URL
        Options metadata;                          // -metadata key=value
        std::vector<EncoderOutputSettings::TrackTag> trackTags; // -metadata:s:a:N
        std::shared_ptr<OutputCounters> counters;
        const std::atomic<bool>* abort = nullptr;  // the whole task ends at once
        // Set: the muxer's own files go here (url is then the playlist's
        // name, "index.m3u8").
        OutputFiles files;
    };

    // What a muxer writing to memory is given as its URL before the file's
    // name: a scheme no protocol has, so that the muxer neither renames nor
    // deletes anything on disk, and a folder its names are relative to.
    static constexpr const char* kMemoryFolder = "memory-files:///";

    // The wait before the next attempt after `failuresInARow` failures
    // (0: the first): 1, 2, 4, 8, 16, 30, 30 ... seconds.
    static std::chrono::seconds retryDelay(int failuresInARow);
    // The URL waits for a caller instead of calling.
    static bool isListenerUrl(std::string_view url);
    // The URL names a local file (no scheme, or "file:").
    static bool isFileUrl(std::string_view url);

    OutputMuxer(Setup setup, std::vector<Stream> streams);
    ~OutputMuxer();
    OutputMuxer(const OutputMuxer&) = delete;
    OutputMuxer& operator=(const OutputMuxer&) = delete;

    void start();
    // A copy of the packet of stream `stream` (time base `tb`) goes out;
    // dropped while the destination is not open. Never waits.
    void push(const AVPacket* packet, int stream, AVRational tb);
    // Writes what is queued and the trailer, then ends (without waiting).
    void finish();
    // Ends now: a blocked open or write gives up.
    void stop();
    void join();

    OutputCounters& counters() { return *setup_.counters; }

private:
    struct Item {
        av::PacketPtr packet;
        int stream = 0;
        AVRational timeBase{0, 1};
    };

    void run();
    Status openDestination();
    void closeDestination(bool trailer);
    Status write(Item& item);
    bool takeItem(Item& out, std::chrono::milliseconds wait);
    void clearQueue();
    bool aborted() const;
    void waitUntil(Clock::time_point t);
    void countWritten();
    static int interrupted(void* opaque);
    static int writePacket(void* opaque, uint8_t* buf, int size);
    static int64_t seekPacket(void* opaque, int64_t offset, int whence);
    static int openFile(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary** options);
    static int closeFile(AVFormatContext* s, AVIOContext* pb);

    Setup setup_;
    std::vector<Stream> streams_;
    bool listener_ = false;
    bool reopens_ = true;
    bool hasVideo_ = false;
    std::thread thread_;

    // Protected by mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::size_t queuedBytes_ = 0;

    std::atomic<bool> accepting_{true};    // push() queues: before the first open, and while open
    std::atomic<bool> connected_{false};   // the destination is open
    std::atomic<bool> droppedWaiting_{false};   // the oldest of kMaxWaitingBytes went
    std::atomic<bool> overflow_{false};    // the queue ran full: the destination is failed
    std::atomic<bool> finishing_{false};
    std::atomic<bool> stopping_{false};

    // The muxer thread's own.
    av::OutputContextPtr oc_;
    av::CustomIOPtr customIO_;
    bool streamOpened_ = false;
    bool headerWritten_ = false;
    bool waitForKey_ = false;
    int64_t told_ = 0;   // bytes of the current connection already counted
    std::map<AVIOContext*, std::string> openFiles_;   // memory files being written, by name
    std::string filesError_;   // a file the destination refused
    bool dropFiles_ = false;   // closing without a trailer: what the muxer closes now is unfinished
};

} // namespace tv::media
