#pragma once
// RecordingWriter: the recording ring on a thread of its own ("tv-record"),
// so that a slow or stalled disk never holds up the thread that serves the
// clients, nor the encoder. Calls are queued in order and return at once
// (seek() waits for its answer); the ring's rules stay as RecordingRing
// states them.
//
// The queue is bounded by bytes: when the disk falls so far behind that more
// than maxQueuedBytes wait, new chunks are not recorded (the stream goes on)
// and the loss is logged once per streak with the bytes lost.
//
// Owns the ring and its thread. Any thread may call; one caller at a time is
// expected (the output thread). drain() and the ring's state are for checks:
// after drain() returns, nothing runs on the ring until the next call.

#include "httpserver/RecordingRing.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tv {

class RecordingWriter {
public:
    static constexpr std::size_t kDefaultMaxQueuedBytes = 64u << 20;

    explicit RecordingWriter(RecordingRingOptions options, std::size_t maxQueuedBytes = kDefaultMaxQueuedBytes);
    ~RecordingWriter();   // records what is queued, then ends the thread

    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    void open();
    // Copies the bytes into the queue.
    void write(const std::uint8_t* data, std::size_t count);
    // Waits for the queue, then seeks; the new position or -1.
    std::int64_t seek(std::int64_t offset, int origin);
    void close();

    // Waits until every queued call has run.
    void drain();
    // The ring itself: only between drain() and the next call.
    RecordingRing& ring() { return ring_; }
    // Bytes not recorded because the queue was full, since construction.
    std::uint64_t droppedBytes() const;

private:
    void run();
    void enqueue(std::function<void()> job, std::size_t bytes);

    RecordingRing ring_;
    const std::size_t maxQueuedBytes_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::deque<std::pair<std::function<void()>, std::size_t>> jobs_;
    std::size_t queuedBytes_ = 0;
    bool busy_ = false;
    bool ending_ = false;
    bool dropping_ = false;
    std::uint64_t streakDropped_ = 0;
    std::uint64_t droppedBytes_ = 0;
    std::thread thread_;
};

} // namespace tv
