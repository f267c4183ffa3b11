/*
 * Draws the wall's overlays straight into a packed yuv420p picture. YuvPicture::over splits one
 * buffer into back-to-back Y, U and V planes, and MeterGeometry::forCell sizes the level meter for
 * a cell. The paint functions all fill through one clipped rectangle fill, which writes luma per
 * pixel and chroma per 2x2 block, so callers keep positions even. meter builds on fill and
 * meterRows, and the overlay colours are converted from RGB at compile time.
 */
#include "monitor/TilePainter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tv {

namespace {

// Clears the low bit: 7 gives 6, and a negative value rounds down, so -3 gives -4.
int even(int v) { return v & ~1; }

constexpr YuvColour kMeterBack = YuvColour::fromRgb(tile::kMeterBackRgb);
constexpr YuvColour kLit[3] = {YuvColour::fromRgb(tile::kGreenRgb), YuvColour::fromRgb(tile::kYellowRgb),
                               YuvColour::fromRgb(tile::kRedRgb)};
constexpr YuvColour kDim[3] = {YuvColour::fromRgb(tile::kGreenDimRgb), YuvColour::fromRgb(tile::kYellowDimRgb),
                               YuvColour::fromRgb(tile::kRedDimRgb)};

} // namespace

YuvPicture YuvPicture::over(std::uint8_t* data, int width, int height)
{
    YuvPicture p;
    p.width = width;
    p.height = height;
    // Chroma sizes round up so an odd last column or row still has a sample: width 5 gives
    // chromaWidth 3.
    p.chromaWidth = (width + 1) / 2;
    p.chromaHeight = (height + 1) / 2;
    p.y = data;
    p.u = data + static_cast<std::size_t>(width) * height;
    p.v = p.u + static_cast<std::size_t>(p.chromaWidth) * p.chromaHeight;
    return p;
}

std::size_t YuvPicture::bytes(int width, int height)
{
    if (width <= 0 || height <= 0)
        return 0;
    // For 5x3 this is 15 luma bytes plus 2*3*2 chroma bytes, 27 in all.
    return static_cast<std::size_t>(width) * height +
           2 * static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
}

MeterGeometry MeterGeometry::forCell(int width, int height)
{
    MeterGeometry g;
    // A cell under 32 pixels either way keeps the all-zero geometry, whose zero width meter takes
    // as no meter.
    if (width < 32 || height < 32)
        return g;
    // For 1920x1080: barWidth 40, gap 20, margin 32, box 140 wide and 1016 high at x 1748, y 32,
    // barHeight 976.
    g.barWidth = std::max(4, even(width / 48));
    g.gap = std::max(2, even(g.barWidth / 2));
    const int margin = std::max(4, even(std::min(width, height) / 32));
    g.width = 2 * g.barWidth + 3 * g.gap;
    g.height = even(height - 2 * margin);
    g.x = even(width - margin - g.width);
    g.y = margin;
    g.barHeight = g.height - 2 * g.gap;
    // A bar shorter than 8 rows resets the whole geometry to zero, width included.
    if (g.barHeight < 8)
        g = MeterGeometry{};
    return g;
}

namespace paint {

void fill(YuvPicture& p, int x, int y, int w, int h, YuvColour c)
{
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + w, p.width), y1 = std::min(y + h, p.height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int r = y0; r < y1; ++r)
        std::memset(p.y + static_cast<std::size_t>(r) * p.width + x0, c.y, static_cast<std::size_t>(x1 - x0));
    // The chroma range covers every 2x2 block the rectangle touches, so luma columns 3..6 paint
    // chroma columns 1..3.
    const int cx0 = x0 / 2, cy0 = y0 / 2, cx1 = (x1 + 1) / 2, cy1 = (y1 + 1) / 2;
    for (int r = cy0; r < cy1; ++r) {
        const std::size_t at = static_cast<std::size_t>(r) * p.chromaWidth + cx0;
        std::memset(p.u + at, c.u, static_cast<std::size_t>(cx1 - cx0));
        std::memset(p.v + at, c.v, static_cast<std::size_t>(cx1 - cx0));
    }
}

void frame(YuvPicture& p, int t, YuvColour c)
{
    // Top and bottom strips span the full width and the sides fill only between them; a t over
    // half the height leaves the sides non-positive, and fill skips them.
    fill(p, 0, 0, p.width, t, c);
    fill(p, 0, p.height - t, p.width, t, c);
    fill(p, 0, t, t, p.height - 2 * t, c);
    fill(p, p.width - t, t, t, p.height - 2 * t, c);
}

void patch(YuvPicture& p, const TilePatch& s)
{
    // Nothing is copied unless the patch's buffer holds a whole picture of its stated size.
    if (s.yuv.size() < YuvPicture::bytes(s.width, s.height))
        return;
    // The position rounds down to even so the patch's chroma lands on whole blocks; width and
    // height clip at the right and bottom edges.
    const int x = even(s.x), y = even(s.y);
    const int w = std::min(s.width, p.width - x), h = std::min(s.height, p.height - y);
    if (x < 0 || y < 0 || w <= 0 || h <= 0)
        return;
    const std::uint8_t* sy = s.yuv.data();
    const int scw = (s.width + 1) / 2, sch = (s.height + 1) / 2;
    const std::uint8_t* su = sy + static_cast<std::size_t>(s.width) * s.height;
    const std::uint8_t* sv = su + static_cast<std::size_t>(scw) * sch;
    for (int r = 0; r < h; ++r)
        std::memcpy(p.y + static_cast<std::size_t>(y + r) * p.width + x, sy + static_cast<std::size_t>(r) * s.width,
                    static_cast<std::size_t>(w));
    // Chroma clips separately against the picture's chroma plane, since an odd patch size rounds
    // its chroma up.
    const int cw = std::min(scw, p.chromaWidth - x / 2), ch = std::min(sch, p.chromaHeight - y / 2);
    for (int r = 0; r < ch; ++r) {
        const std::size_t to = static_cast<std::size_t>(y / 2 + r) * p.chromaWidth + x / 2;
        const std::size_t from = static_cast<std::size_t>(r) * scw;
        std::memcpy(p.u + to, su + from, static_cast<std::size_t>(cw));
        std::memcpy(p.v + to, sv + from, static_cast<std::size_t>(cw));
    }
}

int frameThickness(int width, int height)
{
    // 1920x1080 gives 16; small cells get at least 2.
    return std::max(2, even(std::min(width, height) / 64));
}

int meterRows(double db, int barHeight)
{
    // The negated test also sends NaN to an empty bar.
    if (!(db > tile::kMeterFloorDb))
        return 0;
    // The fraction of the span from the floor to 0 dBFS, capped at full above 0: -18 dB on 976
    // rows gives 0.7, 683 rows, then 682 once made even.
    const double f = std::min(1.0, (db - tile::kMeterFloorDb) / -tile::kMeterFloorDb);
    return std::clamp(even(static_cast<int>(std::lround(f * barHeight))), 0, even(barHeight));
}

void meter(YuvPicture& p, const MeterGeometry& g, const double levelDb[2], const double holdDb[2])
{
    if (g.width <= 0)
        return;
    fill(p, g.x, g.y, g.width, g.height, kMeterBack);
    // Rows from the bottom where yellow and red begin.
    const int zoneStart[3] = {0, meterRows(tile::kYellowDb, g.barHeight), meterRows(tile::kRedDb, g.barHeight)};
    const int bottom = g.y + g.gap + g.barHeight;   // one past the lowest row
    for (int c = 0; c < 2; ++c) {
        // The left bar starts one gap in and the right one after a bar and another gap, which is
        // why the box is two bars and three gaps wide.
        const int x = g.x + g.gap + c * (g.barWidth + g.gap);
        const int lit = meterRows(levelDb[c], g.barHeight);
        for (int z = 0; z < 3; ++z) {
            const int from = zoneStart[z];
            // Each zone draws its lit part bright and the rest dim, so the whole scale always
            // shows; a zone ending at or below its start is skipped.
            const int to = z < 2 ? zoneStart[z + 1] : g.barHeight;
            if (to <= from)
                continue;
            const int litTo = std::clamp(lit, from, to);
            if (litTo > from)
                fill(p, x, bottom - litTo, g.barWidth, litTo - from, kLit[z]);
            if (to > litTo)
                fill(p, x, bottom - to, g.barWidth, to - litTo, kDim[z]);
        }
        const int hold = meterRows(holdDb[c], g.barHeight);
        // The hold is a two-row line at its top row, coloured by the zone its row count passes.
        if (hold >= 2) {
            const int z = hold > zoneStart[2] ? 2 : hold > zoneStart[1] ? 1 : 0;
            fill(p, x, bottom - hold, g.barWidth, 2, kLit[z]);
        }
    }
}

} // namespace paint

} // namespace tv
