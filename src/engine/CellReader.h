#pragma once
// CellReader: one wall place's reading of the frame channel of the Player it
// shows, one picture per tick of the wall. With the Player's picture ring
// (PictureRing) the place shows the picture CellSync chooses and counts what
// became of the Player's pictures (CellPictures); a Player that writes only
// the newest picture is read as before, its new and repeated pictures still
// counted from the number it gives the newest.
//
// read() on the encoder's thread of the place, one at a time; counts() on
// any thread.

#include "channels/PictureRing.h"
#include "engine/CellSync.h"
#include "monitor/CellPictures.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace tv {

class PlayerStatusBlock;
class TShareFileMap;

class CellReader {
public:
    // An unread picture written this long ago means the wall reads late.
    static constexpr std::int64_t kStaleUs = 120'000;

    explicit CellReader(std::int64_t tickUs) : sync_(tickUs) {}

    // This tick's picture of `player` (its channel and status block) into
    // `out`; returns what the channel's read returns (the bytes, 0 when
    // refused).
    int read(int player, TShareFileMap& frames, PlayerStatusBlock* status, std::uint8_t* out, int bytes);

    CellPictures counts() const;

private:
    int readRing(TShareFileMap& frames, PlayerStatusBlock& status, std::uint8_t* out, int bytes);
    void noteAge(std::int64_t arrivalUs, std::int64_t nowUs);
    void noteStages(const PlayerStatusBlock::PictureTimes& t, std::int64_t nowUs);

    // The reading thread's.
    CellSync sync_;
    int player_ = -1;
    PictureRingReader::Offer current_;   // the picture shown (sequence 0: none)
    std::uint64_t lastNewest_ = 0;       // without a ring: the newest number read

    std::atomic<std::uint64_t> shown_{0}, repeated_{0}, late_{0}, skipped_{0}, overwritten_{0};
    std::array<std::atomic<std::uint64_t>, CellPictures::kAgeBounds.size() + 1> ages_{};
    std::atomic<std::uint64_t> ageSumUs_{0};
    std::atomic<std::uint64_t> staged_{0}, decodeSumUs_{0}, writeSumUs_{0}, readSumUs_{0};
};

} // namespace tv
