/*
 * Runs a RecordingRing on its own thread by queueing each call as a job. A single worker thread
 * runs the jobs in order. The queue is counted in bytes of pending write data, and write() drops
 * chunks while that count would pass maxQueuedBytes_, logging the start and end of each dropping
 * streak. seek() and drain() block until the worker has caught up. The destructor lets the worker
 * finish everything already queued before joining it.
 */
#include "httpserver/RecordingWriter.h"

#include "common/LogEvent.h"
#include "platform/ThreadName.h"

#include <future>

namespace tv {

RecordingWriter::RecordingWriter(RecordingRingOptions options, std::size_t maxQueuedBytes)
    : ring_(std::move(options)), maxQueuedBytes_(maxQueuedBytes)
{
    // thread_ is the last member, so every field the worker uses is initialized before it starts.
    thread_ = std::thread([this] {
        platform::setCurrentThreadName("tv-record");
        run();
    });
}

RecordingWriter::~RecordingWriter()
{
    {
        std::lock_guard guard(lock_);
        // Setting this under the lock means run() cannot miss the wake-up that follows.
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void RecordingWriter::enqueue(std::function<void()> job, std::size_t bytes)
{
    {
        std::lock_guard guard(lock_);
        jobs_.emplace_back(std::move(job), bytes);
        // Only write data adds bytes. open, seek and close jobs count 0, so they are never
        // dropped.
        queuedBytes_ += bytes;
    }
    changed_.notify_all();
}

void RecordingWriter::open()
{
    enqueue([this] { ring_.open(); }, 0);
}

void RecordingWriter::write(const std::uint8_t* data, std::size_t count)
{
    if (count == 0)
        return;
    {
        std::lock_guard guard(lock_);
        // Example: with a 64 MiB limit and 60 MiB queued, an 8 MiB chunk is dropped, while a 4 MiB
        // chunk is queued.
        if (queuedBytes_ + count > maxQueuedBytes_) {
            if (!dropping_)
                WriteEventLog("The recording falls behind the stream (the disk is too slow): "
                              "bytes are not recorded until it catches up", kEventLogError);
            dropping_ = true;
            streakDropped_ += count;
            droppedBytes_ += count;
            return;
        }
        // The first chunk accepted after a streak logs how many bytes that streak lost.
        if (dropping_) {
            WriteEventLog("The recording caught up; " + std::to_string(streakDropped_) + " bytes were not recorded",
                          kEventLogInformation);
            dropping_ = false;
            streakDropped_ = 0;
        }
    }
    // The data is copied because the caller's buffer may change once write() returns. It is held
    // through shared_ptr because std::function needs a copyable lambda.
    auto chunk = std::make_shared<std::vector<std::uint8_t>>(data, data + count);
    enqueue([this, chunk] { ring_.write(chunk->data(), chunk->size()); }, count);
}

std::int64_t RecordingWriter::seek(std::int64_t offset, int origin)
{
    std::promise<std::int64_t> answer;
    auto result = answer.get_future();
    // answer stays on this stack until result.get() returns, which waits for this job to run.
    enqueue([this, offset, origin, &answer] { answer.set_value(ring_.seek(offset, origin)); }, 0);
    return result.get();
}

void RecordingWriter::close()
{
    enqueue([this] { ring_.close(); }, 0);
}

void RecordingWriter::drain()
{
    std::unique_lock guard(lock_);
    // Also waits on busy_, so a job already popped but still running counts as unfinished.
    changed_.wait(guard, [this] { return jobs_.empty() && !busy_; });
}

std::uint64_t RecordingWriter::droppedBytes() const
{
    std::lock_guard guard(lock_);
    return droppedBytes_;
}

void RecordingWriter::run()
{
    std::unique_lock guard(lock_);
    for (;;) {
        changed_.wait(guard, [this] { return ending_ || !jobs_.empty(); });
        // Reached only once ending_ is set, because otherwise the wait above returns only with a
        // job present. The queue is therefore fully drained before the thread exits.
        if (jobs_.empty())
            return; // ending, and everything queued was recorded
        auto [job, bytes] = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // The job runs without the lock, so callers can keep queueing while the disk is slow.
        guard.unlock();
        job();
        guard.lock();
        busy_ = false;
        // Bytes are released only after the job ends, so a chunk being written still counts toward
        // the limit.
        queuedBytes_ -= bytes;
        // Wakes drain() and any caller waiting on the queue.
        changed_.notify_all();
    }
}

} // namespace tv
