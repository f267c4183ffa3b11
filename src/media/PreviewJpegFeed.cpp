/*
 * A background thread compresses the preview tap's newest picture into a shared JPEG for as long
 * as requests keep coming. picture() records when it was asked and wakes the thread if it had gone
 * idle. run() registers with the tap while requests are recent, compresses outside the lock every
 * kInterval, and publishes the JPEG and the error under lock_.
 */
#include "media/PreviewJpegFeed.h"

#include "media/PreviewJpeg.h"
#include "media/PreviewTap.h"
#include "platform/ThreadName.h"

namespace tv::media {

namespace {
constexpr const char* kThreadName = "tv-wallpic";
}

PreviewJpegFeed::PreviewJpegFeed(PreviewTap& tap) : tap_(tap), thread_([this] { run(); }) {}

PreviewJpegFeed::~PreviewJpegFeed()
{
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

std::shared_ptr<const std::string> PreviewJpegFeed::picture()
{
    bool wasIdle = false;
    std::shared_ptr<const std::string> jpeg;
    {
        std::lock_guard guard(lock_);
        const Clock::time_point now = Clock::now();
        // askedAt_ starts at the clock's epoch, so the first request always counts as idle and
        // wakes the thread.
        wasIdle = now - askedAt_ >= kIdleAfter;
        askedAt_ = now;
        jpeg = jpeg_;
    }
    if (wasIdle)
        wake_.notify_all();
    return jpeg;
}

std::string PreviewJpegFeed::lastError() const
{
    std::lock_guard guard(lock_);
    return error_;
}

void PreviewJpegFeed::run()
{
    platform::setCurrentThreadName(kThreadName);
    PreviewJpeg jpeg;
    std::uint64_t seen = 0;
    bool reading = false;
    std::unique_lock guard(lock_);
    while (!stopping_) {
        const bool wanted = Clock::now() - askedAt_ < kIdleAfter;
        // Registration changes only when the wish changes, which keeps the tap's reader count
        // balanced; the exit below undoes the last registration.
        if (wanted != reading) {
            reading = wanted;
            if (reading)
                tap_.addReader();
            else
                tap_.removeReader();
        }
        if (!reading) {
            wake_.wait(guard, [this] { return stopping_ || Clock::now() - askedAt_ < kIdleAfter; });
            continue;
        }
        // Unlocked while compressing, so picture() callers never wait for the encoder.
        guard.unlock();
        if (av::FramePtr picture = tap_.latest(seen)) {
            Result<std::string> made = jpeg.compress(*picture, kBox);
            picture.reset();
            guard.lock();
            if (made) {
                jpeg_ = std::make_shared<const std::string>(std::move(made).value());
                error_.clear();
                compressed_.fetch_add(1, std::memory_order_relaxed);
            } else {
                error_ = made.error();
            }
        } else {
            guard.lock();
        }
        // Only stopping_ ends this wait early; otherwise each round starts kInterval after the
        // last.
        wake_.wait_for(guard, kInterval, [this] { return stopping_; });
    }
    if (reading)
        tap_.removeReader();
}

} // namespace tv::media
