#pragma once
// PreviewJpegFeed: the composed picture as a JPEG for the monitoring page,
// compressed once however many browsers watch. While somebody has asked for
// a picture within kIdleAfter, a thread of its own ("tv-wallpic") takes the
// newest picture from the encoder's preview tap (as one more reader of it)
// every kInterval, scales it into kBox and compresses it; every request is
// answered with the latest JPEG made. Nobody asking: the thread sleeps and
// the tap keeps nothing for it.
//
// Created and destroyed on the owner's thread (destruction joins the
// thread); picture() from any thread. The tap must outlive the feed.

#include "media/PreviewScaler.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tv::media {

class PreviewTap;

class PreviewJpegFeed {
public:
    static constexpr std::chrono::milliseconds kInterval{333};
    static constexpr std::chrono::milliseconds kIdleAfter{5000};
    static constexpr PictureBox kBox{640, 480};

    explicit PreviewJpegFeed(PreviewTap& tap);
    ~PreviewJpegFeed();
    PreviewJpegFeed(const PreviewJpegFeed&) = delete;
    PreviewJpegFeed& operator=(const PreviewJpegFeed&) = delete;

    // The latest JPEG (null before the first), and a wish for more.
    std::shared_ptr<const std::string> picture();
    // Pictures compressed so far, and the last error ("" when none).
    std::uint64_t compressed() const { return compressed_.load(std::memory_order_relaxed); }
    std::string lastError() const;

private:
    using Clock = std::chrono::steady_clock;
    void run();

    PreviewTap& tap_;
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stopping_ = false;                        // protected by lock_
    Clock::time_point askedAt_{};                  // protected by lock_
    std::shared_ptr<const std::string> jpeg_;      // protected by lock_
    std::string error_;                            // protected by lock_
    std::atomic<std::uint64_t> compressed_{0};
    std::thread thread_;
};

} // namespace tv::media
