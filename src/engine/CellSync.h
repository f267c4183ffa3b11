#pragma once
// CellSync: which of a cell's pictures the wall shows at each of its ticks.
//
// The wall ticks at its own rate; a cell's Player writes pictures at the
// source's rate, with its own wake-ups, into a small ring (PictureRing). At
// each tick the cell moves its cursor, the source time it shows, on by one
// tick and shows the newest unread picture whose source time has come: a
// source at the wall's rate shows each picture once, a faster one passes
// over pictures evenly, a slower one repeats evenly. A picture that should
// have come by now and has not (the Player woke late) holds the cursor for
// one tick instead of being passed over a tick later: the cell then lags
// its source by one more picture and loses none. The lag shrinks again by
// one picture (passed over) when for kTrimTicks in a row at least one more
// picture was already there, or for kFastTrimTicks at least two: a lag built
// up while the machine was short of CPU goes within a second or two, while
// the lag the steady jitter needs stays. Pictures are passed over only when the ring is full
// (the oldest is shown at once), when a faster source is converted, or after
// a jump in the source's time (the cursor then starts again from the newest).
//
// Pure logic, one thread (the cell's reader).

#include <cstdint>

namespace tv {

class CellSync {
public:
    // A jump in source time beyond this starts the cursor again.
    static constexpr std::int64_t kResyncUs = 1'000'000;
    // Ticks in a row with one picture, or two, to spare before the lag is
    // cut by one.
    static constexpr int kTrimTicks = 250;
    static constexpr int kFastTrimTicks = 25;

    struct Picture {
        std::uint64_t sequence = 0;
        std::int64_t sourceUs = 0;
    };
    struct Choice {
        int index = -1;               // of the offers; -1: the picture shown stays
        std::uint64_t passedOver = 0; // offered pictures that will never be shown
        std::uint64_t missing = 0;    // numbers never offered (overwritten before this read)
        bool late = false;            // a repeat because the picture due has not come
    };

    explicit CellSync(std::int64_t tickUs) : tickUs_(tickUs), sourcePeriodUs_(tickUs) {}

    // One tick. `offers`: the pictures numbered after shown(), oldest first;
    // `capacity`: the most the ring holds; `stale`: how many of the offers
    // (the oldest) have waited so long that the wall, not the Player, is
    // late (its reads came late): the cell goes on from the newest of those.
    Choice tick(const Picture* offers, int count, int capacity, int stale = 0);

    std::uint64_t shown() const { return shown_.sequence; }
    std::int64_t sourcePeriodUs() const { return sourcePeriodUs_; }
    // Starts again from nothing (another Player, another source).
    void reset() { *this = CellSync(tickUs_); }
    // The pictures already here beyond the one this tick shows (the
    // cell's lag, in pictures, beyond what it needs).
    int spare() const { return spare_; }

private:
    Choice show(const Picture* offers, int index, bool counted);

    std::int64_t tickUs_;
    std::int64_t sourcePeriodUs_;
    bool anchored_ = false;
    Picture shown_;
    std::int64_t cursorUs_ = 0;
    int spareTicks_ = 0;       // in a row with one picture to spare
    int twoSpareTicks_ = 0;    // with two
    int spare_ = 0;
};

} // namespace tv
