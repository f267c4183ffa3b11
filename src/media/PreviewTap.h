#pragma once
// PreviewTap: the composed picture as the graph hands it to the video
// encoder, kept for a preview window. The encoder's task thread offers every
// picture it is about to encode; while the switch is on, the tap keeps a new
// reference to the newest one (no pixel copy) in a one-picture slot, and the
// reader (the GUI thread, a few times per second) takes it from there. An
// older picture nobody took is dropped for the newer one. While the switch
// is off, an offer costs one relaxed atomic load.
//
// The switch belongs to the owner (TFFEncoder::PreviewVideo); the tap only
// reads it. Other readers (the monitoring page's picture) register with
// addReader() and read with latest(), which leaves the picture for the next
// reader: while any is registered the newest picture is kept for them too,
// in a slot of its own, whatever the switch says.
//
// offer() on encoder threads, everything else on any thread; the lock is
// held only to swap or copy a reference.

#include "media/LibAV.h"

#include <atomic>
#include <mutex>

namespace tv::media {

class PreviewTap {
public:
    explicit PreviewTap(const std::atomic<bool>& enabled) : enabled_(enabled) {}
    PreviewTap(const PreviewTap&) = delete;
    PreviewTap& operator=(const PreviewTap&) = delete;

    bool enabled() const { return enabled_.load(std::memory_order_relaxed); }
    bool read() const { return enabled() || readers_.load(std::memory_order_relaxed) > 0; }

    // Encoder thread: the picture about to be encoded (not kept by the caller
    // beyond the call; the tap takes its own reference).
    void offer(const AVFrame* picture);
    // The newest picture offered since the last take, or null.
    av::FramePtr take();
    // Drops a picture nobody took.
    void clear();
    // Readers besides the window: while any is registered, the newest
    // picture is kept for latest().
    void addReader();
    void removeReader();
    // A new reference to the newest picture when it is not the one `seen`
    // numbers (then `seen` numbers it), or null.
    av::FramePtr latest(std::uint64_t& seen);
    // Pictures kept so far (each offer while on).
    std::uint64_t offered() const { return offered_.load(std::memory_order_relaxed); }

private:
    const std::atomic<bool>& enabled_;
    std::mutex lock_;
    av::FramePtr slot_;           // for take(), protected by lock_
    av::FramePtr newest_;         // for latest(), protected by lock_
    std::uint64_t newestNumber_ = 0;
    std::atomic<int> readers_{0};
    std::atomic<std::uint64_t> offered_{0};
};

} // namespace tv::media
