/*
 * Reduces a decoded picture to a fixed grid of 8-bit luma samples and judges it against a stored
 * reference grid. sample() reads one point per grid cell, either luma directly or a weighted mix
 * of R, G and B, and reports whether the values use the full 0..255 range. look() uses the grid's
 * mean to judge darkness and compares each point with the reference to judge change. The reference
 * is replaced only when a change is found, so grid_ and reference_ trade buffers instead of being
 * copied.
 */
#include "media/PictureProbe.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstdlib>

namespace tv::media {

namespace {

constexpr int kLimitedBlack = 16;
// Limited-range luma spans 219 steps above black, from 16 up to 235.
constexpr int kLimitedRange = 219;   // 16 .. 235

// One component of one pixel, scaled to 8 bits.
int readComponent(const AVFrame* f, const AVPixFmtDescriptor* d, int c, int x, int y)
{
    const AVComponentDescriptor& comp = d->comp[c];
    // An 8-bit component stored one byte per pixel with no shift can be read straight from its
    // plane; every other layout goes through libavutil's line reader.
    if (comp.depth == 8 && comp.step == 1 && comp.shift == 0)
        return f->data[comp.plane][static_cast<std::ptrdiff_t>(y) * f->linesize[comp.plane] + x + comp.offset];
    std::uint16_t v = 0;
    av_read_image_line2(&v, const_cast<const std::uint8_t**>(f->data), f->linesize, d, x, y, c, 1, 0, 2);
    // Scales to 8 bits: a 10-bit value of 940 shifts right by 2 to give 235.
    return comp.depth >= 8 ? v >> (comp.depth - 8) : v << (8 - comp.depth);
}

} // namespace

bool PictureProbe::sample(const AVFrame* f, std::vector<std::uint8_t>& out, bool& fullRange) const
{
    const auto* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(f->format));
    if (!d || f->width <= 0 || f->height <= 0 || !f->data[0])
        return false;
    // Hardware, bitstream and palette formats have no luma plane to read, so sampling fails and
    // look() keeps its default verdict.
    if (d->flags & (AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_PAL))
        return false;
    const bool rgb = (d->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    if ((rgb && d->nb_components < 3) || d->nb_components < 1)
        return false;
    for (int c = 0; c < (rgb ? 3 : 1); ++c)
        if (d->comp[c].depth > 16 || (d->flags & AV_PIX_FMT_FLAG_FLOAT))
            return false;
    // RGB is always treated as full range, and so are the YUVJ formats, whatever color_range says.
    fullRange = rgb || f->color_range == AVCOL_RANGE_JPEG || f->format == AV_PIX_FMT_YUVJ420P ||
                f->format == AV_PIX_FMT_YUVJ422P || f->format == AV_PIX_FMT_YUVJ444P ||
                f->format == AV_PIX_FMT_YUVJ440P || f->format == AV_PIX_FMT_YUVJ411P;
    out.resize(static_cast<std::size_t>(kColumns) * kRows);
    std::size_t i = 0;
    for (int r = 0; r < kRows; ++r) {
        // Takes the centre of each row band. With a height of 1080, r=0 gives 1*1080/108 = 10 and
        // r=53 gives 107*1080/108 = 1070.
        const int y = static_cast<int>((2LL * r + 1) * f->height / (2 * kRows));
        for (int c = 0; c < kColumns; ++c) {
            const int x = static_cast<int>((2LL * c + 1) * f->width / (2 * kColumns));
            int luma;
            if (rgb) {
                const int R = readComponent(f, d, 0, x, y), G = readComponent(f, d, 1, x, y),
                          B = readComponent(f, d, 2, x, y);
                // The weights add up to 256, so white (255,255,255) stays 255 after the shift.
                luma = (77 * R + 150 * G + 29 * B) >> 8;
            } else {
                luma = readComponent(f, d, 0, x, y);
            }
            out[i++] = static_cast<std::uint8_t>(luma);
        }
    }
    return true;
}

PictureProbe::Verdict PictureProbe::look(const AVFrame* picture)
{
    Verdict v;
    bool fullRange = false;
    // An unreadable picture clears the reference, so the next readable picture counts as a change.
    if (!sample(picture, grid_, fullRange)) {
        reference_.clear();
        return v;
    }
    long sum = 0;
    for (std::uint8_t p : grid_)
        sum += p;
    const double mean = static_cast<double>(sum) / grid_.size();
    // The black threshold is 255*0.05 = 12.75 at full range and 16+219*0.05 = 26.95 at limited
    // range.
    const double black = fullRange ? 255.0 * kBlackShare : kLimitedBlack + kLimitedRange * kBlackShare;
    v.light = mean > black;
    // Maps limited range onto 0..255: a mean of 16 becomes 0 and 235 becomes 255.
    v.meanLuma = fullRange ? mean : (mean - kLimitedBlack) * 255.0 / kLimitedRange;

    // There is no comparison while no reference exists, so the default changed=true stands.
    if (reference_.size() == grid_.size()) {
        long moved = 0, diff = 0;
        for (std::size_t i = 0; i < grid_.size(); ++i) {
            const int d = std::abs(int(grid_[i]) - int(reference_[i]));
            diff += d;
            moved += d > kPointChange;
        }
        // With 96*54 = 5184 points, 0.002 of them is 10.368, so at least 11 points must move by
        // more than 20. Otherwise the mean difference must exceed 2.
        v.changed = moved > kChangedShare * grid_.size() || static_cast<double>(diff) / grid_.size() > kMeanChange;
    }
    // The reference stays fixed between changes, so a slow drift adds up against it until it
    // counts.
    if (v.changed)
        reference_.swap(grid_);
    return v;
}

} // namespace tv::media
