#pragma once
// TilePainter: what the engine draws over one cell's picture on the
// encoder's frame-input thread: the slate of a cell without signal, the red
// frame and the state's name of a frozen, black or silent cell, and the
// level meter. Works on the packed yuv420p picture the frame input hands to
// the encoder (Y, U, V without row padding), so every output and every
// preview shows it. Everything is placed on even rows and columns, so the
// colours keep their chroma; nothing allocates.
//
// Pure functions and plain values; any thread.

#include <cstdint>
#include <vector>

namespace tv {

// A colour as the picture stores it (BT.601, limited range), from 0xRRGGBB.
struct YuvColour {
    std::uint8_t y = 16, u = 128, v = 128;
    static constexpr YuvColour fromRgb(std::uint32_t rgb)
    {
        const double r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
        return YuvColour{static_cast<std::uint8_t>(16.5 + (65.481 * r + 128.553 * g + 24.966 * b) / 255.0),
                         static_cast<std::uint8_t>(128.5 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255.0),
                         static_cast<std::uint8_t>(128.5 + (112.0 * r - 93.786 * g - 18.214 * b) / 255.0)};
    }
};

// The wall's colours.
namespace tile {
inline constexpr std::uint32_t kSlateRgb = 0x1b2233;
inline constexpr std::uint32_t kAlarmRgb = 0xe01010;
inline constexpr std::uint32_t kMeterBackRgb = 0x101010;
inline constexpr std::uint32_t kGreenRgb = 0x20d020, kYellowRgb = 0xf0d000, kRedRgb = 0xff2020;
inline constexpr std::uint32_t kGreenDimRgb = 0x0c3a0c, kYellowDimRgb = 0x3e3800, kRedDimRgb = 0x440c0c;
// The meter's scale, dBFS: bottom, and where yellow and red begin.
inline constexpr double kMeterFloorDb = -60.0;
inline constexpr double kYellowDb = -18.0;
inline constexpr double kRedDb = -9.0;
} // namespace tile

// A packed yuv420p picture as planes.
struct YuvPicture {
    std::uint8_t* y = nullptr;
    std::uint8_t* u = nullptr;
    std::uint8_t* v = nullptr;
    int width = 0, height = 0, chromaWidth = 0, chromaHeight = 0;

    static YuvPicture over(std::uint8_t* data, int width, int height);
    static std::size_t bytes(int width, int height);
};

// A packed yuv420p patch and where it goes in the cell.
struct TilePatch {
    int x = 0, y = 0, width = 0, height = 0;
    std::vector<std::uint8_t> yuv;
};

// Where the meter sits in a cell of width x height (right edge, full height
// but a margin); zero width when the cell is too small for one.
struct MeterGeometry {
    int x = 0, y = 0, width = 0, height = 0;   // the dark box
    int barWidth = 0, gap = 0, barHeight = 0;  // each of the two bars
    static MeterGeometry forCell(int width, int height);
};

namespace paint {
// Fills a rectangle (clipped to the picture).
void fill(YuvPicture& p, int x, int y, int w, int h, YuvColour c);
// A frame of `thickness` along the picture's edges.
void frame(YuvPicture& p, int thickness, YuvColour c);
// Copies a patch in (clipped).
void patch(YuvPicture& p, const TilePatch& patch);
// Thickness of the alarm frame for a cell.
int frameThickness(int width, int height);
// The stereo meter: bars filled up to `levelDb` (left, right), a line at
// `holdDb`; values at or below the floor leave a bar empty.
void meter(YuvPicture& p, const MeterGeometry& g, const double levelDb[2], const double holdDb[2]);
// Rows of a bar of `barHeight` lit by `db` (even, 0 .. barHeight).
int meterRows(double db, int barHeight);
} // namespace paint

} // namespace tv
