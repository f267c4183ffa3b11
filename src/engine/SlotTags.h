#pragma once
// SlotTags: which player each wall slot shows, one atomic word per slot
// (slot s starts with player s). The source changer writes it on the main
// thread; the encoder's frame inputs read it on their threads. Whoever reads
// it holds it by shared ownership, so a reader stays safe whichever of the
// changer and the inputs a stop ends first.

#include <atomic>
#include <memory>

namespace tv {

class SlotTags {
public:
    explicit SlotTags(int slots);
    SlotTags(const SlotTags&) = delete;
    SlotTags& operator=(const SlotTags&) = delete;

    int size() const { return size_; }
    // The player slot `slot` shows; -1 for a slot that does not exist. Any thread.
    int player(int slot) const;
    // The changer's thread only.
    void show(int slot, int player);
    void swap(int a, int b);

private:
    int size_;
    std::unique_ptr<std::atomic<int>[]> tags_;
};

} // namespace tv
