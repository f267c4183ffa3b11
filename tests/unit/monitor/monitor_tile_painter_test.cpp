// What the wall shows over a cell: the slate, the red frame with the state's
// plate, the meter's zones, hold and fall, and nothing at all for a live cell
// without meters.

#include "monitor/TileDecorator.h"

#include "channels/PlayerStatusBlock.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tv {
namespace {

// Tests the painting helpers and TileDecorator on a 320×240 planar YUV 4:2:0 picture filled with
// plain grey. Colour conversion, the meter scale and geometry, frame, fill and patch are checked
// pixel by pixel through Picture::at. TileDecorator draws from a PlayerStatusBlock that is created
// and opened under one name. publish sets a cell's state and art, look takes what was published,
// and paint draws that look with the sound noted in the block at a given time in milliseconds. The
// last test publishes on one thread while painting on another. It checks that every painted
// picture agrees with the look it was painted from.
constexpr int kW = 320, kH = 240;

// One picture in I420 order: a luma plane of kW × kH bytes, then U and V planes of (kW+1)/2 ×
// (kH+1)/2 bytes each. Luma 100 with neutral chroma 128 is the untouched grey the tests compare
// with.
struct Picture {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(YuvPicture::bytes(kW, kH));
    Picture(std::uint8_t y = 100, std::uint8_t uv = 128)
    {
        std::fill(bytes.begin(), bytes.begin() + kW * kH, y);
        std::fill(bytes.begin() + kW * kH, bytes.end(), uv);
    }
    // Chroma is shared by 2×2 pixels. For (5, 7) in this 320-wide picture, cw = 160, and the U and
    // V bytes sit at row 3, column 2 of their planes.
    YuvColour at(int x, int y) const
    {
        const int cw = (kW + 1) / 2, ch = (kH + 1) / 2;
        const std::uint8_t* u = bytes.data() + kW * kH;
        return {bytes[y * kW + x], u[(y / 2) * cw + x / 2], u[cw * ch + (y / 2) * cw + x / 2]};
    }
};

bool same(YuvColour a, YuvColour b) { return a.y == b.y && a.u == b.u && a.v == b.v; }

TEST(EngineTilePainter, ColoursAndMeterScale)
{
    // Limited-range BT.601, as the composition reads the pictures.
    EXPECT_TRUE(same(YuvColour::fromRgb(0xff0000), YuvColour{81, 90, 240}));
    EXPECT_TRUE(same(YuvColour::fromRgb(0x000000), YuvColour{16, 128, 128}));
    EXPECT_TRUE(same(YuvColour::fromRgb(0xffffff), YuvColour{235, 128, 128}));

    // The bar is linear over 60 dB: -60 and below give no rows and 0 dBFS gives all of them, so
    // -30 gives 100 of 200. With 201 rows the count must still come out even.
    EXPECT_EQ(paint::meterRows(-60, 200), 0);
    EXPECT_EQ(paint::meterRows(-INFINITY, 200), 0);
    EXPECT_EQ(paint::meterRows(0, 200), 200);
    EXPECT_EQ(paint::meterRows(6, 200), 200) << "above full scale stays in the bar";
    EXPECT_EQ(paint::meterRows(-30, 200), 100);
    EXPECT_EQ(paint::meterRows(-30, 201) % 2, 0) << "even rows keep the chroma";

    // The meter starts on an even row and column and fits inside the cell, so it covers whole
    // chroma samples.
    const MeterGeometry g = MeterGeometry::forCell(kW, kH);
    EXPECT_GT(g.width, 0);
    EXPECT_EQ(g.x % 2, 0);
    EXPECT_EQ(g.y % 2, 0);
    EXPECT_LE(g.x + g.width, kW);
    EXPECT_LE(g.y + g.height, kH);
    EXPECT_EQ(MeterGeometry::forCell(24, 240).width, 0) << "no meter in a sliver";
}

TEST(EngineTilePainter, MeterZonesHoldAndEmpty)
{
    const MeterGeometry g = MeterGeometry::forCell(kW, kH);
    Picture p;
    YuvPicture yuv = YuvPicture::over(p.bytes.data(), kW, kH);
    const double level[2] = {-6.0, -INFINITY};
    const double hold[2] = {-3.0, -INFINITY};
    paint::meter(yuv, g, level, hold);

    // bottom is the lowest row of a bar. rowAt gives the top lit row of a bar reaching db, so each
    // probe lands just inside the part being checked.
    const int bottom = g.y + g.gap + g.barHeight;
    const int leftX = g.x + g.gap + g.barWidth / 2;
    const int rightX = leftX + g.barWidth + g.gap;
    auto rowAt = [&](double db) { return bottom - paint::meterRows(db, g.barHeight) + 1; };
    const YuvColour green = YuvColour::fromRgb(tile::kGreenRgb), yellow = YuvColour::fromRgb(tile::kYellowRgb),
                    red = YuvColour::fromRgb(tile::kRedRgb), redDim = YuvColour::fromRgb(tile::kRedDimRgb),
                    greenDim = YuvColour::fromRgb(tile::kGreenDimRgb);
    // Going up the left bar, each lit row takes the colour of its zone, green at -40 and yellow at
    // -12, up to the level. Rows above the level stay dim, except the single row of the hold.
    EXPECT_TRUE(same(p.at(leftX, rowAt(-40)), green));
    EXPECT_TRUE(same(p.at(leftX, rowAt(-12)), yellow));
    EXPECT_TRUE(same(p.at(leftX, rowAt(-7.5)), red)) << "-6 dBFS reaches the red zone";
    EXPECT_TRUE(same(p.at(leftX, rowAt(-4.5)), redDim)) << "above the level the scale is dim";
    EXPECT_TRUE(same(p.at(leftX, rowAt(-3)), red)) << "the hold line";
    EXPECT_TRUE(same(p.at(rightX, rowAt(-40)), greenDim)) << "silence leaves its bar empty";
    EXPECT_TRUE(same(p.at(rightX, rowAt(-7.5)), redDim));
    EXPECT_TRUE(same(p.at(10, 10), YuvColour{100, 128, 128})) << "nothing outside the meter";
}

TEST(EngineTilePainter, FillFramePatchClip)
{
    Picture p;
    YuvPicture yuv = YuvPicture::over(p.bytes.data(), kW, kH);
    const YuvColour red = YuvColour::fromRgb(tile::kAlarmRgb);
    // A 6-pixel frame covers columns 0 to 5 on every edge; column 6 keeps the grey.
    paint::frame(yuv, 6, red);
    EXPECT_TRUE(same(p.at(0, 0), red));
    EXPECT_TRUE(same(p.at(kW - 1, kH - 1), red));
    EXPECT_TRUE(same(p.at(5, kH / 2), red));
    EXPECT_TRUE(same(p.at(6, kH / 2), YuvColour{100, 128, 128}));
    // Clipped at every edge without touching anything outside the picture.
    paint::fill(yuv, -10, -10, 20, 20, YuvColour{200, 128, 128});
    // The first fill keeps only columns and rows 0..9 of its -10..9 span, and the second keeps
    // only the last four. So (9, 9) and the far corner both take luma 200.
    paint::fill(yuv, kW - 4, kH - 4, 100, 100, YuvColour{200, 128, 128});
    EXPECT_EQ(p.at(9, 9).y, 200);
    EXPECT_EQ(p.at(kW - 1, kH - 1).y, 200);
    // The patch is 40 wide but starts 10 from the right edge, so only its first 10 columns land: x
    // = kW - 1 gets luma 50, and x = kW - 11 keeps 100.
    TilePatch patch;
    patch.x = kW - 10;
    patch.y = 20;
    patch.width = 40;
    patch.height = 10;
    patch.yuv.assign(YuvPicture::bytes(40, 10), 50);
    paint::patch(yuv, patch);
    EXPECT_EQ(p.at(kW - 1, 25).y, 50);
    EXPECT_EQ(p.at(kW - 11, 25).y, 100);
}

// A status block created under a name built from this process id and then opened again under the
// same name. engine is the creating side handed to TileDecorator, and player notes sound into it.
// The destructor unlinks the name.
struct Block {
    std::string channel = "Tp" + std::to_string(getpid() % 100000);
    std::shared_ptr<PlayerStatusBlock> engine;
    std::unique_ptr<PlayerStatusBlock> player;
    Block()
    {
        engine = std::shared_ptr<PlayerStatusBlock>(PlayerStatusBlock::create(channel, 0).value().release());
        player = std::move(PlayerStatusBlock::open(channel).value());
    }
    ~Block() { engine->unlink(); }
};

TEST(EngineTileDecorator, WhatEachStateLooksLike)
{
    TileArtMaker maker;
    std::shared_ptr<const TileArt> art = maker.make(kW, kH, "Sport News");
    ASSERT_EQ(art->slate.size(), YuvPicture::bytes(kW, kH)) << maker.lastError();
    ASSERT_TRUE(art->plates);
    // The Frozen plate starts at the frame's thickness below the top, and a Live cell gets an
    // empty plate.
    const TilePatch& frozen = art->plates->plates[static_cast<int>(CellState::Frozen)];
    ASSERT_GT(frozen.width, 0);
    EXPECT_LT(frozen.width, kW) << "the plate is as wide as its text";
    EXPECT_EQ(frozen.y, paint::frameThickness(kW, kH));
    EXPECT_TRUE(art->plates->plates[static_cast<int>(CellState::Live)].yuv.empty());
    // Arts of equal size share one plates object, compared here by pointer.
    EXPECT_EQ(maker.make(kW, kH, "Other").get()->plates, art->plates) << "plates are shared by size";

    Block block;
    const YuvColour slate = YuvColour::fromRgb(tile::kSlateRgb), alarm = YuvColour::fromRgb(tile::kAlarmRgb);
    const YuvColour untouched{100, 128, 128};
    struct Case {
        bool alarms, meters;
        CellState state;
        bool slateShown, frameShown, meterShown;
    };
    // Each row gives alarms, meters and state, then whether the slate, the red frame and the meter
    // must show. With alarms on, no signal shows the slate without the frame, while frozen, silent
    // and black show the frame. With alarms off, a frozen cell shows nothing, and meters show even
    // over a no-signal cell.
    const Case cases[] = {
        {true, false, CellState::NoSignal, true, false, false},
        {true, false, CellState::Frozen, false, true, false},
        {true, false, CellState::Silent, false, true, false},
        {true, false, CellState::Live, false, false, false},
        {false, true, CellState::NoSignal, false, false, true},
        {true, true, CellState::Black, false, true, true},
        {false, false, CellState::Frozen, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(cellStateKey(c.state)) + (c.alarms ? " alarms" : "") + (c.meters ? " meters" : ""));
        TileDecorator d({c.alarms, c.meters}, {block.engine}, 1);
        d.publish(0, c.state, art);
        const TileDecorator::Look look = d.look(0);
        EXPECT_EQ(look.slate(), c.slateShown);
        Picture p;
        d.paint(look, 0, 0, p.bytes.data(), kW, kH, PlayerStatusBlock::nowMs());
        // Three probe pixels are used: near the bottom-left corner for the slate, the left edge at
        // mid height for the frame, and just inside the meter's top-left corner for the meter.
        EXPECT_EQ(same(p.at(4, kH - 4), slate), c.slateShown);
        EXPECT_EQ(same(p.at(1, kH / 2), alarm), c.frameShown);
        const MeterGeometry g = MeterGeometry::forCell(kW, kH);
        EXPECT_EQ(!same(p.at(g.x + 1, g.y + 1), untouched) && !same(p.at(g.x + 1, g.y + 1), slate), c.meterShown);
        if (!c.slateShown && !c.frameShown && !c.meterShown) {
            EXPECT_EQ(p.bytes, Picture().bytes) << "a live cell without meters is left as it is";
        }
    }
    // Art of another size: the slate is the plain colour, no plate.
    TileDecorator d({true, false}, {block.engine}, 1);
    // A 160×120 art does not match the 320×240 cell, so the centre shows only the slate colour.
    d.publish(0, CellState::NoSignal, maker.make(160, 120, "Small"));
    Picture p;
    d.paint(d.look(0), 0, 0, p.bytes.data(), kW, kH, 0);
    EXPECT_TRUE(same(p.at(kW / 2, kH / 2), slate));
}

TEST(EngineTileDecorator, MeterHoldsAndFalls)
{
    Block block;
    TileDecorator d({false, true}, {block.engine}, 1);
    const MeterGeometry g = MeterGeometry::forCell(kW, kH);
    // x is the middle column of the left bar, and bottom is its lowest row.
    const int x = g.x + g.gap + g.barWidth / 2;
    const int bottom = g.y + g.gap + g.barHeight;
    // Lit colours are bright, the dim scale and the box are dark.
    auto litAt = [&](std::int64_t now, int rowsFromBottom) {
        Picture p;
        d.paint(d.look(0), 0, 0, p.bytes.data(), kW, kH, now);
        return p.at(x, bottom - rowsFromBottom).y > 80;
    };
    // inside(db) is one row below the top of a bar reaching db, so it is lit only while the bar
    // still reaches db.
    auto inside = [&](double db) { return paint::meterRows(db, g.barHeight) - 1; };
    const std::int64_t t = PlayerStatusBlock::nowMs();
    block.player->noteSound(16384, 16384, true, 1, t);   // -6 dBFS
    // 16384 is half of 32768, and 20·log10(0.5) ≈ -6.02 dBFS, so the bar passes -7.5 but stops
    // short of -4.5.
    EXPECT_TRUE(litAt(t, inside(-7.5)));
    EXPECT_FALSE(litAt(t, inside(-4.5)));
    // The sound drops to silence: the bar falls gently, the hold line stays a while.
    block.player->noteSound(0, 0, false, 1, t + 40);
    EXPECT_TRUE(litAt(t + 40, inside(-7.5))) << "one picture later the bar has barely fallen";
    EXPECT_FALSE(litAt(t + 500, inside(-7.5))) << "half a second later it has";
    // At t + 520 the hold line still sits on the row of the earlier -6 dBFS peak, after the bar
    // itself has fallen.
    EXPECT_TRUE(litAt(t + 520, paint::meterRows(PlayerStatusBlock::peakDbfs(16384), g.barHeight)))
        << "the hold line";
    // By t + 2000, with a fresh silent reading, the bar stays below -7.5.
    block.player->noteSound(0, 0, false, 1, t + 2000);
    EXPECT_FALSE(litAt(t + 2000, inside(-7.5)));
    // Sound that stops coming empties the meter.
    EXPECT_FALSE(litAt(t + 5000, inside(-55)));
}

} // namespace
} // namespace tv

namespace tv {
namespace {

TEST(EngineTileDecorator, PublishingWhileTheFrameInputPaints)
{
    // The monitor publishes on its thread while a frame input paints on its
    // own: every picture is painted whole from one publication.
    Block block;
    TileArtMaker maker;
    const std::shared_ptr<const TileArt> arts[2] = {maker.make(kW, kH, "One"), maker.make(kW, kH, "Two")};
    TileDecorator d({true, true}, {block.engine}, 1);
    std::atomic<bool> stop{false};
    std::thread monitor([&] {
        const CellState states[] = {CellState::Live, CellState::NoSignal, CellState::Frozen, CellState::Silent};
        // Cycles through four states and two arts and keeps noting sound until stop is set.
        for (int i = 0; !stop; ++i) {
            d.publish(0, states[i % 4], arts[i % 2]);
            // i % 32768 keeps the left sample within the 16-bit range.
            block.player->noteSound(static_cast<std::uint16_t>(i % 32768), 100, true, 1, PlayerStatusBlock::nowMs());
        }
    });
    const YuvColour slate = YuvColour::fromRgb(tile::kSlateRgb);
    int pictures = 0;
    // At most 200 pictures or 20 seconds, whichever comes first.
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         pictures < 200 && std::chrono::steady_clock::now() < end; ++pictures) {
        Picture p;
        // The look is taken once and painted from, so the slate check compares the picture with
        // that one publication, whatever the monitor publishes meanwhile.
        const TileDecorator::Look look = d.look(0);
        d.paint(look, 0, 0, p.bytes.data(), kW, kH, PlayerStatusBlock::nowMs());
        ASSERT_EQ(same(p.at(4, kH - 4), slate), look.slate());
    }
    stop = true;
    monitor.join();
    // At least one picture must have been painted and checked.
    EXPECT_GT(pictures, 0);
}

} // namespace
} // namespace tv
