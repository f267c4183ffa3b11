#pragma once
// PictureRing: the pictures of a frame channel with their numbers and times.
// The Player writes each picture at offset 0 of its channel, as the channel
// has always held it, and into the next slot of a small ring behind it,
// described in the channel's status block (PlayerStatusBlock); the engine
// takes from the ring the picture it wants at each of its ticks, even when
// the Player has written another one since, and learns when the picture
// reached the Player and when it was decoded.
//
// Writer: the Player's frame hook thread. Reader: the engine's thread of the
// cell; any number of readers. A reader never trusts the block: a slot or
// size that does not fit the channel is no ring, a copy the writer overtook
// is refused.

#include "channels/PlayerStatusBlock.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace tv {

class TShareFileMap;

class PictureRingWriter {
public:
    // Bytes the ring may take beyond two slots: small pictures get many
    // slots (a Player starved of CPU for a while writes them in a burst),
    // large ones two.
    static constexpr std::size_t kRingBudget = 4 * 1024 * 1024;
    // Slots for pictures of `pictureBytes` in a channel of `channelBytes`:
    // as many as fit behind the newest and in the budget, at most
    // PlayerStatusBlock::kRingSlots; 0 when fewer than two fit (a ring of one
    // is no help).
    static int slotsFor(std::size_t channelBytes, std::size_t pictureBytes);

    // Writes the next picture (numbered from 1) into its slot and at offset
    // 0. Without a status block, only at offset 0. False when the channel
    // refuses it (too large, no view). The times' writtenUs is set here.
    bool write(TShareFileMap& channel, PlayerStatusBlock* status, const std::uint8_t* picture, std::size_t bytes,
               PlayerStatusBlock::PictureTimes times);

    std::uint64_t written() const { return sequence_; }
    // Goes on numbering after `sequence` (a Player started again).
    void continueFrom(std::uint64_t sequence) { sequence_ = sequence; }
    // Slots of the ring the last picture went into (0: no ring).
    int slotCount() const { return layout_.count; }

private:
    std::uint64_t sequence_ = 0;
    PlayerStatusBlock::RingLayout layout_;
};

class PictureRingReader {
public:
    struct Offer {
        std::uint64_t sequence = 0;
        int slot = -1;
        PlayerStatusBlock::PictureTimes times;
    };
    struct Offers {
        std::array<Offer, PlayerStatusBlock::kRingSlots> items;
        int count = 0;
        const Offer* begin() const { return items.data(); }
        const Offer* end() const { return items.data() + count; }
    };

    // Whether the channel holds a ring of pictures of `pictureBytes`.
    static bool usable(const TShareFileMap& channel, const PlayerStatusBlock& status, std::size_t pictureBytes);
    // The complete pictures in the ring numbered after `after`, oldest first.
    static Offers offers(const PlayerStatusBlock& status, std::uint64_t after);
    // Copies the offered picture; false (out then holds anything) when the
    // Player has begun to overwrite it.
    static bool copy(const TShareFileMap& channel, const PlayerStatusBlock& status, const Offer& offer,
                     std::uint8_t* out, std::size_t bytes);
};

} // namespace tv
