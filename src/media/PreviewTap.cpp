#include "media/PreviewTap.h"

namespace tv::media {

void PreviewTap::offer(const AVFrame* picture)
{
    if (!enabled() || !picture)
        return;
    av::FramePtr kept = av::refFrame(picture);
    if (!kept)
        return;   // out of memory: this picture is not previewed
    {
        std::lock_guard guard(lock_);
        slot_.swap(kept);
    }
    offered_.fetch_add(1, std::memory_order_relaxed);
    // The picture replaced (if any) is released here, outside the lock.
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
