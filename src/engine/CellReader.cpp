/*
 * Copies one Player's current picture from shared memory for a wall cell, and counts pictures
 * shown, repeated, late, skipped and overwritten, along with picture ages and per-stage times.
 * read uses the picture ring when the status block offers one usable for this size. Otherwise it
 * reads the plain shared memory and counts from the block's newest sequence. Switching players
 * resets only the sync state, not the counts. counts() gathers them into one snapshot.
 */
#include "engine/CellReader.h"

#include "channels/PlayerStatusBlock.h"
#include "channels/TShareFileMap.h"

#include <algorithm>

namespace tv {

int CellReader::read(int player, TShareFileMap& frames, PlayerStatusBlock* status, std::uint8_t* out, int bytes)
{
    if (player != player_) {
        // Another Player's pictures: nothing of the last one's carries over.
        player_ = player;
        sync_.reset();
        current_ = {};
        lastNewest_ = 0;
    }
    if (status && bytes > 0 && PictureRingReader::usable(frames, *status, static_cast<std::size_t>(bytes)))
        return readRing(frames, *status, out, bytes);
    // The plain path drops ring sync, so a later return to the ring starts afresh.
    sync_.reset();
    current_ = {};
    if (status) {
        const std::uint64_t newest = status->newest();
        // For example, last 5 and newest 8 counts one shown and 2 skipped (6 and 7). The first
        // picture seen, with last 0, counts as shown with nothing skipped. An unchanged newest
        // counts as repeated.
        if (newest > lastNewest_) {
            ++shown_;
            if (lastNewest_ > 0)
                skipped_ += newest - lastNewest_ - 1;
        } else if (newest > 0) {
            ++repeated_;
        }
        lastNewest_ = newest;
    }
    return frames.ReadFromSharedMem(out, bytes);
}

int CellReader::readRing(TShareFileMap& frames, PlayerStatusBlock& status, std::uint8_t* out, int bytes)
{
    const auto size = static_cast<std::size_t>(bytes);
    // A Player started anew numbers its pictures from where the block stood;
    // one that numbers below what was shown is another story.
    if (status.newest() < sync_.shown()) {
        sync_.reset();
        current_ = {};
    }
    const PictureRingReader::Offers offers = PictureRingReader::offers(status, sync_.shown());
    std::array<CellSync::Picture, PlayerStatusBlock::kRingSlots> pictures{};
    const std::int64_t readUs = PlayerStatusBlock::nowUs();
    int stale = 0;
    for (int i = 0; i < offers.count; ++i) {
        pictures[i] = {offers.items[i].sequence, offers.items[i].times.sourceUs};
        // stale ends up as the number of offers up to and including the last one written more than
        // kStaleUs ago.
        if (offers.items[i].times.writtenUs > 0 && readUs - offers.items[i].times.writtenUs > kStaleUs)
            stale = i + 1;
    }
    const CellSync::Choice choice = sync_.tick(pictures.data(), offers.count, status.ring().count, stale);
    skipped_ += choice.passedOver;
    overwritten_ += choice.missing;
    // A negative index means no new picture was chosen. The one already held is shown again, and a
    // repeat counts only if there is one.
    const bool fresh = choice.index >= 0;
    if (fresh) {
        current_ = offers.items[choice.index];
        ++shown_;
    } else if (current_.sequence != 0) {
        ++repeated_;
        if (choice.late)
            ++late_;
    }
    // A failed copy means the slot was rewritten during the copy.
    if (current_.sequence != 0 && PictureRingReader::copy(frames, status, current_, out, size)) {
        const auto& t = current_.times;
        const std::int64_t now = PlayerStatusBlock::nowUs();
        // Age is measured from arrival, or from decoding when no arrival time was set.
        noteAge(t.arrivalUs > 0 ? t.arrivalUs : t.decodedUs, now);
        // Stage times are summed only for a fresh picture, so a repeat is not counted twice.
        if (fresh)
            noteStages(t, now);
        return bytes;
    }
    if (current_.sequence != 0) {
        // Overwritten under the copy: show the newest and start again from it.
        ++overwritten_;
        sync_.reset();
        current_ = {};
    }
    return frames.ReadFromSharedMem(out, bytes);
}

void CellReader::noteAge(std::int64_t arrivalUs, std::int64_t nowUs)
{
    // A missing time, or one after now, adds nothing.
    if (arrivalUs <= 0 || arrivalUs > nowUs)
        return;
    const std::int64_t ageUs = nowUs - arrivalUs;
    const double seconds = ageUs / 1e6;
    const auto& bounds = CellPictures::kAgeBounds;
    // The bucket is the index of the first bound not below the age in seconds.
    const auto bucket = static_cast<std::size_t>(std::lower_bound(bounds.begin(), bounds.end(), seconds) - bounds.begin());
    ++ages_[bucket];
    ageSumUs_ += static_cast<std::uint64_t>(ageUs);
}

void CellReader::noteStages(const PlayerStatusBlock::PictureTimes& t, std::int64_t nowUs)
{
    // Times of another process: only those in order are worth a sum.
    if (t.arrivalUs <= 0 || t.decodedUs < t.arrivalUs || t.writtenUs < t.decodedUs || nowUs < t.writtenUs)
        return;
    ++staged_;
    decodeSumUs_ += static_cast<std::uint64_t>(t.decodedUs - t.arrivalUs);
    writeSumUs_ += static_cast<std::uint64_t>(t.writtenUs - t.decodedUs);
    readSumUs_ += static_cast<std::uint64_t>(nowUs - t.writtenUs);
}

CellPictures CellReader::counts() const
{
    CellPictures c;
    c.shown = shown_;
    c.repeated = repeated_;
    c.late = late_;
    c.skipped = skipped_;
    c.overwritten = overwritten_;
    for (std::size_t i = 0; i < ages_.size(); ++i)
        c.ageCounts[i] = ages_[i];
    c.ageSumSeconds = static_cast<double>(ageSumUs_.load()) / 1e6;
    c.staged = staged_;
    c.decodeSumSeconds = static_cast<double>(decodeSumUs_.load()) / 1e6;
    c.writeSumSeconds = static_cast<double>(writeSumUs_.load()) / 1e6;
    c.readSumSeconds = static_cast<double>(readSumUs_.load()) / 1e6;
    return c;
}

} // namespace tv
