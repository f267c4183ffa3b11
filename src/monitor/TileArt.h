#pragma once
// TileArt: the pictures the wall's alarms show in one cell, drawn once by
// the filter library whenever a cell's size or source title changes, and
// then only copied: the "NO SIGNAL" slate with the source's title, and the
// name plates of the other states ("FROZEN", "BLACK", "SILENT": white on red,
// at the top of the cell inside the red frame). Plates depend on the size
// only and are shared by the cells of one size.
//
// Made on the engine's main thread (a few milliseconds per cell), then read,
// never changed, by the encoder's frame-input threads. Without a usable
// font the slate is the plain slate colour and the plates are missing (the
// frame alone marks the cell); the reason is in lastError().

#include "monitor/CellState.h"
#include "monitor/TilePainter.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tv {

struct TilePlates {
    // Indexed by CellState; the plates of Live and NoSignal stay empty.
    std::array<TilePatch, kCellStateCount> plates;
};

struct TileArt {
    int width = 0, height = 0;
    std::vector<std::uint8_t> slate;   // packed yuv420p; empty: the plain slate colour
    std::shared_ptr<const TilePlates> plates;
};

class TileArtMaker {
public:
    // Fonts: the title fonts' folder first (Fonts/ beside the program, or
    // the installed one), then the system's DejaVu.
    TileArtMaker();

    // The art of a width x height cell whose source is titled `title`.
    std::shared_ptr<const TileArt> make(int width, int height, const std::string& title);

    const std::string& lastError() const { return lastError_; }

private:
    std::shared_ptr<const TilePlates> plates(int width, int height);

    std::string boldFont_;
    std::string regularFont_;
    std::map<std::pair<int, int>, std::shared_ptr<const TilePlates>> plates_;
    std::string lastError_;
};

} // namespace tv
