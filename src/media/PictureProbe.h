#pragma once
// PictureProbe: a cheap look at every decoded picture of a source, for the
// wall's alarms: is it unlike the picture the source last changed to (not
// frozen), and is it brighter than near-black (not black)? It reads the luma
// of a fixed grid of kColumns x kRows points (RGB pictures: their luma), so
// the cost does not grow with the picture size, and keeps the grid of the
// last picture that counted as a change as its reference: a slow drift adds
// up until it counts, as it would for an eye.
//
// One object per picture stream, used by one thread (the Player's video
// thread). Pixel formats without a readable luma (hardware, palette,
// bitstream) count as changed and light: they never raise an alarm.

extern "C" {
#include <libavutil/frame.h>
}

#include <cstdint>
#include <vector>

namespace tv::media {

class PictureProbe {
public:
    static constexpr int kColumns = 96;
    static constexpr int kRows = 54;
    // A point differs when its luma moved by more than this (of 255) ...
    static constexpr int kPointChange = 20;
    // ... and the picture changed when more than this share of points did,
    // or the mean difference of all points is above kMeanChange.
    static constexpr double kChangedShare = 0.002;
    static constexpr double kMeanChange = 2.0;
    // Near black: a mean luma at most this share of the range above black.
    static constexpr double kBlackShare = 0.05;

    struct Verdict {
        bool changed = true;   // unlike the reference picture (the first picture always is)
        bool light = true;     // not near black
        double meanLuma = 0;   // 0 .. 255, full range
    };

    Verdict look(const AVFrame* picture);
    // Forgets the reference: the next picture counts as a change.
    void reset() { reference_.clear(); }

private:
    bool sample(const AVFrame* picture, std::vector<std::uint8_t>& out, bool& fullRange) const;

    std::vector<std::uint8_t> reference_;
    std::vector<std::uint8_t> grid_;
};

} // namespace tv::media
