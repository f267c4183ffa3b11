// The probe behind the frozen and black alarms: what counts as a change and
// as near black, in the pixel formats sources come in.

#include "media/LibAV.h"
#include "media/PictureProbe.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <gtest/gtest.h>

#include <cstring>

namespace tv::media {
namespace {

// A picture of `format` filled with one grey (0..255, full range) or, for
// RGB, that grey in each channel.
av::FramePtr greyPicture(AVPixelFormat format, int w, int h, int grey, AVColorRange range = AVCOL_RANGE_MPEG)
{
    av::FramePtr f = av::makeFrame();
    f->format = format;
    f->width = w;
    f->height = h;
    f->color_range = range;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return {};
    // Through swscale-free means: fill the luma (or RGB) samples directly.
    const auto* d = av_pix_fmt_desc_get(format);
    const bool rgb = d->flags & AV_PIX_FMT_FLAG_RGB;
    const int limited = range == AVCOL_RANGE_JPEG || rgb ? grey : 16 + grey * 219 / 255;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < (rgb ? 3 : 1); ++c) {
                const AVComponentDescriptor& comp = d->comp[c];
                std::uint8_t* at = f->data[comp.plane] + y * f->linesize[comp.plane] + x * comp.step + comp.offset;
                if (comp.depth > 8) {
                    const std::uint16_t v = static_cast<std::uint16_t>(limited << (comp.depth - 8));
                    std::memcpy(at, &v, 2);
                } else {
                    *at = static_cast<std::uint8_t>(limited);
                }
            }
        }
    }
    return f;
}

// Paints a w x h block of luma (8-bit planar formats) at x, y.
void paintBlock(AVFrame* f, int x, int y, int w, int h, std::uint8_t value)
{
    for (int r = y; r < y + h; ++r)
        std::memset(f->data[0] + r * f->linesize[0] + x, value, w);
}

TEST(MediaPictureProbe, BlackAndLightInEveryFormat)
{
    struct Case {
        AVPixelFormat format;
        AVColorRange range;
    };
    const Case cases[] = {
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG}, {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_NV12, AVCOL_RANGE_MPEG},    {AV_PIX_FMT_YUV422P10LE, AVCOL_RANGE_MPEG},
        {AV_PIX_FMT_RGB24, AVCOL_RANGE_JPEG},   {AV_PIX_FMT_GRAY8, AVCOL_RANGE_JPEG},
        {AV_PIX_FMT_YUYV422, AVCOL_RANGE_MPEG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        PictureProbe probe;
        auto black = greyPicture(c.format, 320, 240, 4, c.range);
        auto dark = greyPicture(c.format, 320, 240, 40, c.range);   // a dark scene, not black
        ASSERT_TRUE(black && dark);
        const PictureProbe::Verdict b = probe.look(black.get());
        EXPECT_FALSE(b.light);
        EXPECT_TRUE(b.changed) << "the first picture is a change";
        EXPECT_NEAR(b.meanLuma, 4, 3);
        const PictureProbe::Verdict d = probe.look(dark.get());
        EXPECT_TRUE(d.light);
        EXPECT_TRUE(d.changed);
        EXPECT_NEAR(d.meanLuma, 40, 3);
        EXPECT_FALSE(probe.look(dark.get()).changed) << "the same picture again";
    }
}

TEST(MediaPictureProbe, WhatCountsAsAChange)
{
    PictureProbe probe;
    auto still = greyPicture(AV_PIX_FMT_YUV420P, 640, 360, 120);
    ASSERT_TRUE(still);
    probe.look(still.get());

    // Coding noise: every sample off by one or two.
    auto noisy = av::refFrame(still.get());
    av_frame_make_writable(noisy.get());
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x)
            noisy->data[0][y * noisy->linesize[0] + x] += (x + y) % 3;
    EXPECT_FALSE(probe.look(noisy.get()).changed) << "noise is not motion";

    // A small moving thing (a ticker, a mouth): about 1 % of the picture.
    auto moved = greyPicture(AV_PIX_FMT_YUV420P, 640, 360, 120);
    paintBlock(moved.get(), 300, 300, 64, 36, 230);
    EXPECT_TRUE(probe.look(moved.get()).changed);
    EXPECT_FALSE(probe.look(moved.get()).changed);

    // A slow fade: each step alone is too small, together they count.
    int changes = 0;
    for (int step = 1; step <= 10; ++step) {
        auto fade = greyPicture(AV_PIX_FMT_YUV420P, 640, 360, 120 + step);
        paintBlock(fade.get(), 300, 300, 64, 36, 230);
        changes += probe.look(fade.get()).changed;
    }
    EXPECT_GE(changes, 1);
    EXPECT_LE(changes, 5);

    probe.reset();
    EXPECT_TRUE(probe.look(moved.get()).changed) << "after a reset the next picture is a change";
}

TEST(MediaPictureProbe, UnreadableFormatsNeverAlarm)
{
    PictureProbe probe;
    av::FramePtr f = av::makeFrame();
    f->format = AV_PIX_FMT_PAL8;
    f->width = 64;
    f->height = 64;
    ASSERT_GE(av_frame_get_buffer(f.get(), 0), 0);
    std::memset(f->data[0], 0, f->linesize[0] * 64);
    for (int i = 0; i < 3; ++i) {
        const PictureProbe::Verdict v = probe.look(f.get());
        EXPECT_TRUE(v.changed);
        EXPECT_TRUE(v.light);
    }
}

} // namespace
} // namespace tv::media
