/*
 * Keeps one relaxed atomic per wall slot; slots out of range read -1 and ignore writes, and a size
 * below 0 is taken as 0.
 */
#include "engine/SlotTags.h"

#include <algorithm>

namespace tv {

SlotTags::SlotTags(int slots) : size_(std::max(slots, 0)), tags_(std::make_unique<std::atomic<int>[]>(size_))
{
    for (int s = 0; s < size_; ++s)
        tags_[s].store(s, std::memory_order_relaxed);
}

int SlotTags::player(int slot) const
{
    if (slot < 0 || slot >= size_)
        return -1;
    return tags_[slot].load(std::memory_order_relaxed);
}

void SlotTags::show(int slot, int player)
{
    if (slot >= 0 && slot < size_)
        tags_[slot].store(player, std::memory_order_relaxed);
}

void SlotTags::swap(int a, int b)
{
    // Between the two stores both slots show the same player.
    const int pa = player(a);
    const int pb = player(b);
    show(a, pb);
    show(b, pa);
}

} // namespace tv
