#include "media/PreviewTap.h"

namespace tv::media {

void PreviewTap::offer(const AVFrame* picture)
{
    if (!read() || !picture)
        return;
    av::FramePtr kept = enabled() ? av::refFrame(picture) : nullptr;
    av::FramePtr shared = readers_.load(std::memory_order_relaxed) > 0 ? av::refFrame(picture) : nullptr;
    {
        std::lock_guard guard(lock_);
        if (kept)
            slot_.swap(kept);
        // The last reader may have gone meanwhile: then nothing is kept.
        if (shared && readers_.load(std::memory_order_relaxed) > 0) {
            newest_.swap(shared);
            ++newestNumber_;
        }
    }
    offered_.fetch_add(1, std::memory_order_relaxed);
    // The pictures replaced (if any) are released here, outside the lock;
    // one that could not be referenced (out of memory) is not previewed.
}

void PreviewTap::addReader() { readers_.fetch_add(1, std::memory_order_relaxed); }

void PreviewTap::removeReader()
{
    av::FramePtr dropped;
    std::lock_guard guard(lock_);
    if (readers_.fetch_sub(1, std::memory_order_relaxed) == 1)
        dropped.swap(newest_);
}

av::FramePtr PreviewTap::latest(std::uint64_t& seen)
{
    std::lock_guard guard(lock_);
    if (!newest_ || newestNumber_ == seen)
        return nullptr;
    seen = newestNumber_;
    return av::refFrame(newest_.get());
}

av::FramePtr PreviewTap::take()
{
    av::FramePtr taken;
    std::lock_guard guard(lock_);
    taken.swap(slot_);
    return taken;
}

void PreviewTap::clear()
{
    av::FramePtr dropped = take();
}

} // namespace tv::media
