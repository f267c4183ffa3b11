#pragma once
// CellPictures: what became of a cell's pictures on the way to the wall, as
// the engine counts it at every picture of the output (one tick), with what
// the cell's Player counted itself. Every count is since the run began and
// only grows.
//
//   shown        ticks that showed a picture of the cell not shown before
//   repeated     ticks that showed the previous picture again
//   late         of those, repeats because the picture due had not come
//   skipped      pictures the cell passed over (a faster source, a catch-up)
//   overwritten  pictures the Player wrote over before the wall read them
//   age          how old the picture shown was at each tick, from the
//                arrival of its first packet at the Player, as a histogram
//   stages       for each picture shown the first time, the time it spent
//                from its first packet to decoded, from decoded to written
//                into the channel, and from written to read by the wall
//                (sums; divided by `staged` they are means)
//
// Plain values; any thread.

#include <array>
#include <cstdint>

namespace tv {

struct CellPictures {
    // Upper bounds of the age histogram's buckets, seconds; one more bucket
    // counts the rest.
    static constexpr std::array<double, 11> kAgeBounds{0.02, 0.04, 0.06, 0.08, 0.1, 0.15,
                                                       0.2,  0.3,  0.5,  1.0, 2.5};

    std::uint64_t shown = 0;
    std::uint64_t repeated = 0;
    std::uint64_t late = 0;
    std::uint64_t skipped = 0;
    std::uint64_t overwritten = 0;
    // Counted by the Player: pictures decoded, and dropped as late by its
    // own pacing.
    std::uint64_t playerDecoded = 0;
    std::uint64_t playerLate = 0;
    // Ages observed, per bucket (not cumulative), and their sum.
    std::array<std::uint64_t, kAgeBounds.size() + 1> ageCounts{};
    double ageSumSeconds = 0;
    std::uint64_t staged = 0;
    double decodeSumSeconds = 0, writeSumSeconds = 0, readSumSeconds = 0;

    std::uint64_t ageCount() const
    {
        std::uint64_t n = 0;
        for (std::uint64_t c : ageCounts)
            n += c;
        return n;
    }
    bool operator==(const CellPictures&) const = default;
};

} // namespace tv
