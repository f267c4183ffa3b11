/*
 * Writes each picture at offset 0 of its frame channel and into a numbered slot of a ring behind
 * it, and lets readers list and copy the ring's pictures. The writer derives a slot count from the
 * channel and picture sizes and republishes the layout in the status block whenever it changes. It
 * marks a slot with sequence 0 before copying into it and with the picture's number after. Readers
 * check the layout against the mapped size, collect the slots numbered after a given picture
 * oldest first, and keep a copy only if the slot's sequence word is the same before and after it.
 */
#include "channels/PictureRing.h"

#include "channels/TShareFileMap.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <cstring>

namespace tv {

int PictureRingWriter::slotsFor(std::size_t channelBytes, std::size_t pictureBytes)
{
    if (pictureBytes == 0)
        return 0;
    // behind counts whole pictures in the channel, including the newest at offset 0, so behind - 1
    // slots fit. Example: a 10 MiB channel with 2 MiB pictures gives behind 5, so 4 fit; the
    // budget allows 4 MiB / 2 MiB = 2, so the ring has 2 slots.
    const std::size_t behind = channelBytes / pictureBytes;   // with the newest at offset 0
    const std::size_t wanted = std::clamp<std::size_t>(kRingBudget / pictureBytes, 2, PlayerStatusBlock::kRingSlots);
    const int slotCount = static_cast<int>(std::min<std::size_t>(behind > 0 ? behind - 1 : 0, wanted));
    return slotCount >= 2 ? slotCount : 0;
}

bool PictureRingWriter::write(TShareFileMap& channel, PlayerStatusBlock* status, const std::uint8_t* picture,
                              std::size_t bytes, PlayerStatusBlock::PictureTimes times)
{
    if (!status)
        return channel.Write2SharedMem(picture, static_cast<std::int32_t>(bytes));
    const int slotCount = channel.SharedData ? slotsFor(channel.MappedSize(), bytes) : 0;
    if (slotCount != layout_.count || bytes != layout_.pictureBytes) {
        // A new shape: no slot of the old one may pass for a picture of it.
        status->setRing({});
        for (int i = 0; i < PlayerStatusBlock::kRingSlots; ++i)
            status->beginSlot(i);
        layout_ = {slotCount, bytes};
        status->setRing(layout_);
    }
    const std::uint64_t sequence = sequence_ + 1;
    if (slotCount > 0) {
        const int slot = static_cast<int>((sequence - 1) % static_cast<std::uint64_t>(slotCount));
        status->beginSlot(slot);
        std::memcpy(channel.SharedData + (slot + 1) * bytes, picture, bytes);
        times.writtenUs = PlayerStatusBlock::nowUs();
        status->endSlot(slot, sequence, times);
    }
    // If offset 0 refuses the picture, sequence_ does not advance, so the next call reuses this
    // number and slot.
    if (!channel.Write2SharedMem(picture, static_cast<std::int32_t>(bytes)))
        return false;
    sequence_ = sequence;
    status->setNewest(sequence);
    return true;
}

bool PictureRingReader::usable(const TShareFileMap& channel, const PlayerStatusBlock& status, std::size_t pictureBytes)
{
    const PlayerStatusBlock::RingLayout ring = status.ring();
    return ring.count >= 2 && ring.pictureBytes == pictureBytes && channel.SharedData &&
           (ring.count + 1) * pictureBytes <= channel.MappedSize();
}

PictureRingReader::Offers PictureRingReader::offers(const PlayerStatusBlock& status, std::uint64_t after)
{
    Offers out;
    const int slotCount = status.ring().count;
    for (int i = 0; i < slotCount; ++i) {
        const PlayerStatusBlock::SlotReading r = status.slot(i);
        if (r.sequence > after)
            out.items[out.count++] = Offer{r.sequence, i, r.times};
    }
    // Oldest first (at most kRingSlots: an insertion sort).
    for (int i = 1; i < out.count; ++i)
        for (int k = i; k > 0 && out.items[k].sequence < out.items[k - 1].sequence; --k)
            std::swap(out.items[k], out.items[k - 1]);
    return out;
}

bool PictureRingReader::copy(const TShareFileMap& channel, const PlayerStatusBlock& status, const Offer& offer,
                             std::uint8_t* out, std::size_t bytes)
{
    if (offer.slot < 0 || !usable(channel, status, bytes) || offer.slot >= status.ring().count)
        return false;
    // A slot that already holds another number is refused before any bytes are copied.
    if (status.slotSequence(offer.slot) != offer.sequence)
        return false;
    std::memcpy(out, channel.SharedData + (offer.slot + 1) * bytes, bytes);
    // The copy's reads happen before the second look at the sequence word.
    std::atomic_thread_fence(std::memory_order_acquire);
    // An unchanged number means beginSlot did not run for this slot during the copy.
    return status.slotSequence(offer.slot) == offer.sequence;
}

} // namespace tv
