/*
 * Draws the pictures the wall's alarms show in a cell, using media::renderStill. The constructor
 * finds the fonts once. plates() renders the FROZEN, BLACK and SILENT text on a red band, crops
 * each to its text plus a margin, and caches the set per size so that cells of one size share it.
 * make() adds the NO SIGNAL slate with the source's title and always returns art. When rendering
 * fails, or no font was found, the slate or plates are left empty and the reason goes to
 * lastError_.
 */
#include "monitor/TileArt.h"

#include "media/StillPicture.h"
#include "platform/InstallLayout.h"

#include <algorithm>
#include <filesystem>

namespace tv {

namespace {

constexpr const char* kSystemFontFolder = "/usr/share/fonts/truetype/dejavu/";
constexpr std::uint32_t kSlateTextRgb = 0xffffff;
constexpr std::uint32_t kSlateTitleRgb = 0xb8c0cc;
constexpr std::uint32_t kPlateTextRgb = 0xffffff;
// The plate's text is brighter than this where it lies (white on red).
constexpr int kPlateTextLuma = 160;

// Clears the lowest bit, which rounds a non-negative value down to even (13 becomes 12). This
// keeps positions and widths aligned with the half-resolution chroma of yuv420p.
int even(int v) { return v & ~1; }

// A font size at which `text` fits about 90 % of `width` (DejaVu Sans
// advances about 0.6 em per character), at most `size`.
int fitting(const std::string& text, int width, int size)
{
    // Counts UTF-8 characters by skipping continuation bytes (10xxxxxx). For example, "NO SIGNAL"
    // is 9 characters; at width 320 that gives 0.9 × 320 / 5.4 = 53. The result is capped by size
    // and never goes below 8.
    int chars = 0;
    for (unsigned char c : text)
        chars += (c & 0xC0) != 0x80;
    if (chars == 0)
        return size;
    return std::max(8, std::min(size, static_cast<int>(width * 0.9 / (0.6 * chars))));
}

std::string fontFile(const char* programName, const char* systemName)
{
    // Passing an error_code keeps exists() from throwing, and an error simply counts as absent. An
    // empty result means neither folder has the font.
    std::error_code ec;
    const std::string own = platform::InstallLayout::current().fontsFolder() + programName;
    if (std::filesystem::exists(own, ec))
        return own;
    const std::string system = std::string(kSystemFontFolder) + systemName;
    if (std::filesystem::exists(system, ec))
        return system;
    return {};
}

} // namespace

TileArtMaker::TileArtMaker()
    : boldFont_(fontFile("dejavusans-bold.ttf", "DejaVuSans-Bold.ttf")),
      regularFont_(fontFile("dejavusans.ttf", "DejaVuSans.ttf"))
{
    // When the regular weight is missing, the bold one is used for the title. Both stay empty only
    // when no bold font exists either.
    if (regularFont_.empty())
        regularFont_ = boldFont_;
}

std::shared_ptr<const TilePlates> TileArtMaker::plates(int width, int height)
{
    // operator[] inserts an empty entry on the first lookup of a size. The entry is filled at the
    // end even when a render stopped early, so each size is rendered only once.
    auto& cached = plates_[{width, height}];
    if (cached)
        return cached;
    auto made = std::make_shared<TilePlates>();
    // The plate is a sixth of the height, from 12 to 80, made even: 240 gives 40, 60 gives 12 and
    // 600 gives 80.
    const int plateHeight = even(std::clamp(height / 6, 12, 80));
    const int top = paint::frameThickness(width, height);
    for (CellState state : {CellState::Frozen, CellState::Black, CellState::Silent}) {
        if (boldFont_.empty())
            break;
        media::StillText text;
        text.text = cellStateText(state);
        text.fontFile = boldFont_;
        text.fontSize = std::max(8, plateHeight * 7 / 10);
        text.rgb = kPlateTextRgb;
        auto band = media::renderStill(width, plateHeight, tile::kAlarmRgb, {text});
        if (!band) {
            lastError_ = band.error();
            break;
        }
        // The plate is as wide as its text and a margin: find the text.
        const auto& yuv = band.value().yuv;
        // The band is red with white text, so luma above kPlateTextLuma marks the text. If no such
        // pixel is found, right stays below left and this state's plate stays empty.
        int left = width, right = -1;
        for (int r = 0; r < plateHeight; ++r)
            for (int c = 0; c < width; ++c)
                if (yuv[static_cast<std::size_t>(r) * width + c] > kPlateTextLuma) {
                    left = std::min(left, c);
                    right = std::max(right, c);
                }
        if (right < left)
            continue;
        const int pad = std::max(2, plateHeight / 3);
        const int x0 = even(std::max(0, left - pad));
        const int x1 = std::min(width, right + 1 + pad);
        TilePatch& p = made->plates[static_cast<int>(state)];
        // The even width is used unless it would be 0, which only happens when a single column is
        // left.
        p.width = even(x1 - x0) > 0 ? even(x1 - x0) : x1 - x0;
        p.height = plateHeight;
        // The plate is centred horizontally and sits at the top, inside the red frame.
        p.x = even((width - p.width) / 2);
        p.y = top;
        // Cut the columns out of the band, plane by plane.
        const int bw = width, bcw = (width + 1) / 2, bch = (plateHeight + 1) / 2;
        const int pcw = (p.width + 1) / 2;
        p.yuv.resize(YuvPicture::bytes(p.width, p.height));
        std::uint8_t* out = p.yuv.data();
        for (int r = 0; r < plateHeight; ++r, out += p.width)
            std::copy_n(yuv.data() + static_cast<std::size_t>(r) * bw + x0, p.width, out);
        // In the packed band the U plane follows the Y plane, and V follows U. The output is
        // written in the same order, directly after the Y rows.
        const std::uint8_t* bu = yuv.data() + static_cast<std::size_t>(bw) * plateHeight;
        const std::uint8_t* bv = bu + static_cast<std::size_t>(bcw) * bch;
        for (const std::uint8_t* plane : {bu, bv})
            for (int r = 0; r < bch; ++r, out += pcw)
                std::copy_n(plane + static_cast<std::size_t>(r) * bcw + x0 / 2, pcw, out);
    }
    cached = std::move(made);
    return cached;
}

std::shared_ptr<const TileArt> TileArtMaker::make(int width, int height, const std::string& title)
{
    auto art = std::make_shared<TileArt>();
    art->width = width;
    art->height = height;
    art->plates = plates(width, height);
    // Cells under 16 pixels a side get no slate, and paint() then fills them with the plain slate
    // colour.
    if (!boldFont_.empty() && width >= 16 && height >= 16) {
        std::vector<media::StillText> texts;
        media::StillText head;
        head.text = cellStateText(CellState::NoSignal);
        head.fontFile = boldFont_;
        // The base size is a seventh of the height, from 8 to 96, then shrunk until "NO SIGNAL"
        // fits the width.
        head.fontSize = fitting(head.text, width, std::clamp(height / 7, 8, 96));
        head.rgb = kSlateTextRgb;
        // These are position expressions for the renderer. With no title, the head is centred
        // vertically. With a title, the head ends a small gap above the middle and the title
        // starts the same gap below it; at height 480 the gap is 12.
        head.y = title.empty() ? "(h-text_h)/2" : "h/2-text_h-" + std::to_string(std::max(2, height / 40));
        texts.push_back(head);
        if (!title.empty()) {
            media::StillText name;
            name.text = title;
            name.fontFile = regularFont_;
            name.fontSize = fitting(title, width, std::clamp(height / 12, 8, 48));
            name.rgb = kSlateTitleRgb;
            name.y = "h/2+" + std::to_string(std::max(2, height / 40));
            texts.push_back(name);
        }
        auto slate = media::renderStill(width, height, tile::kSlateRgb, texts);
        if (slate)
            art->slate = std::move(slate.value().yuv);
        else
            lastError_ = slate.error();
    } else if (boldFont_.empty()) {
        lastError_ = "no font for the wall's alarms (DejaVu Sans Bold) in Fonts/ or " + std::string(kSystemFontFolder);
    }
    return art;
}

} // namespace tv
