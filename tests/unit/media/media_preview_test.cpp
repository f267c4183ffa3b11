// The encoder's preview: the tap keeps a reference to the newest composed
// picture only while the switch is on or a reader is registered (no pixel
// copy), the scaler turns it into 32-bit RGB at the preview's size, the
// page's JPEG is that picture compressed, and a running encoder hands its
// composed pictures over as it encodes them.

#include "media/PreviewJpeg.h"
#include "media/PreviewScaler.h"
#include "media/PreviewTap.h"
#include "media/TFFEncoder.h"
#include "media/TFrameInputAdapter.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

using namespace tv;
using namespace std::chrono_literals;

namespace {

// A yuv420p picture of one colour.
av::FramePtr solidPicture(int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    av::FramePtr f = av::makeFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = w;
    f->height = h;
    if (av_frame_get_buffer(f.get(), 0) < 0)
        return nullptr;
    for (int row = 0; row < h; ++row)
        std::memset(f->data[0] + row * f->linesize[0], y, w);
    for (int row = 0; row < (h + 1) / 2; ++row) {
        std::memset(f->data[1] + row * f->linesize[1], u, (w + 1) / 2);
        std::memset(f->data[2] + row * f->linesize[2], v, (w + 1) / 2);
    }
    return f;
}

// Red, green and blue of a Format_RGB32 pixel.
std::array<int, 3> rgbOf(uint32_t px) { return {int((px >> 16) & 0xff), int((px >> 8) & 0xff), int(px & 0xff)}; }

} // namespace

TEST(PreviewTap, KeepsAReferenceToTheNewestPictureOnlyWhileOn)
{
    std::atomic<bool> on{false};
    media::PreviewTap tap(on);
    av::FramePtr first = solidPicture(64, 48, 81, 90, 240);
    av::FramePtr second = solidPicture(64, 48, 41, 240, 110);
    ASSERT_TRUE(first && second);

    tap.offer(first.get());
    EXPECT_EQ(tap.take(), nullptr) << "off: nothing kept";
    EXPECT_EQ(av_buffer_get_ref_count(first->buf[0]), 1);

    on = true;
    tap.offer(first.get());
    EXPECT_EQ(av_buffer_get_ref_count(first->buf[0]), 2) << "a reference, not a copy";
    tap.offer(second.get());
    EXPECT_EQ(av_buffer_get_ref_count(first->buf[0]), 1) << "the older picture is let go";
    av::FramePtr taken = tap.take();
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->data[0], second->data[0]) << "the same pixels, not a copy";
    EXPECT_EQ(tap.take(), nullptr) << "taken once";
    EXPECT_EQ(tap.offered(), 2u);

    tap.offer(first.get());
    tap.clear();
    EXPECT_EQ(tap.take(), nullptr);
}

// Other readers (the monitoring page) see the newest picture without taking
// it from the window, and only while they are registered.
TEST(PreviewTap, ReadersShareTheNewestPictureWithTheWindow)
{
    std::atomic<bool> window{false};
    media::PreviewTap tap(window);
    av::FramePtr first = solidPicture(64, 48, 81, 90, 240);
    av::FramePtr second = solidPicture(64, 48, 41, 240, 110);
    ASSERT_TRUE(first && second);
    std::uint64_t seen = 0;

    tap.offer(first.get());
    EXPECT_EQ(tap.latest(seen), nullptr) << "no reader: nothing kept";

    tap.addReader();
    tap.addReader();
    tap.offer(first.get());
    EXPECT_EQ(tap.take(), nullptr) << "the window's switch is off";
    av::FramePtr a = tap.latest(seen);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->data[0], first->data[0]) << "a reference, not a copy";
    std::uint64_t other = 0;
    EXPECT_NE(tap.latest(other), nullptr) << "left for the next reader";
    EXPECT_EQ(tap.latest(seen), nullptr) << "nothing new for this one";

    window = true;
    tap.offer(second.get());
    EXPECT_EQ(tap.take()->data[0], second->data[0]);
    av::FramePtr b = tap.latest(seen);
    ASSERT_NE(b, nullptr) << "the window's take leaves the readers theirs";
    EXPECT_EQ(b->data[0], second->data[0]);
    a.reset();
    b.reset();

    tap.removeReader();
    EXPECT_EQ(av_buffer_get_ref_count(second->buf[0]), 2) << "one reader is left";
    tap.removeReader();
    EXPECT_EQ(av_buffer_get_ref_count(second->buf[0]), 1) << "the last reader gone, the picture is let go";
}

// The page's picture: scaled into its box and compressed as a JPEG that a
// decoder reads back with the picture's colour.
TEST(PreviewJpeg, CompressesTheScaledPicture)
{
    // Limited-range yuv of a mid red, as the encoder composes it.
    av::FramePtr red = solidPicture(720, 576, 81, 90, 240);
    ASSERT_TRUE(red);
    media::PreviewJpeg jpeg;
    for (int round = 0; round < 2; ++round) {   // the second reuses the encoder
        Result<std::string> made = jpeg.compress(*red, {640, 480});
        ASSERT_TRUE(made.ok()) << made.error();
        const std::string& bytes = made.value();
        ASSERT_GT(bytes.size(), 4u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xff);
        EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xd8) << "a JPEG's start";

        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
        ASSERT_NE(codec, nullptr);
        av::CodecContextPtr dec(avcodec_alloc_context3(codec));
        ASSERT_EQ(avcodec_open2(dec.get(), codec, nullptr), 0);
        av::PacketPtr packet = av::makePacket();
        ASSERT_EQ(av_new_packet(packet.get(), static_cast<int>(bytes.size())), 0);
        std::memcpy(packet->data, bytes.data(), bytes.size());
        ASSERT_EQ(avcodec_send_packet(dec.get(), packet.get()), 0);
        av::FramePtr out = av::makeFrame();
        ASSERT_EQ(avcodec_receive_frame(dec.get(), out.get()), 0);
        EXPECT_EQ(out->width, 600) << "5:4 fitted into 640 x 480";
        EXPECT_EQ(out->height, 480);
        // Full range now: Y of the red is 255 / 219 * (81 - 16) = 76.
        EXPECT_NEAR(out->data[0][out->linesize[0] * 240 + 300], 76, 4);
        EXPECT_NEAR(out->data[2][out->linesize[2] * 120 + 150], 128 + (240 - 128) * 255 / 224, 4);
    }

    av::FramePtr empty = av::makeFrame();
    EXPECT_FALSE(jpeg.compress(*empty, {640, 480}).ok()) << "a picture without pixels is an error";
}

TEST(PreviewScaler, FitsThePictureIntoTheWindow)
{
    const struct {
        media::PictureBox picture, box, fit;
    } cases[] = {{{720, 576}, {480, 384}, {480, 384}}, {{720, 576}, {800, 384}, {480, 384}},
                 {{1920, 1080}, {480, 384}, {480, 270}}, {{720, 576}, {1, 1}, {1, 1}},
                 {{720, 576}, {0, 384}, {0, 0}},       {{0, 576}, {480, 384}, {0, 0}},
                 {{100000, 1}, {640, 480}, {640, 1}}};
    for (const auto& c : cases)
        EXPECT_EQ(media::fitInside(c.picture, c.box), c.fit)
            << c.picture.width << "x" << c.picture.height << " in " << c.box.width << "x" << c.box.height;
}

TEST(PreviewScaler, ConvertsAndScalesInOnePass)
{
    av::FramePtr red = solidPicture(720, 576, 81, 90, 240);
    ASSERT_TRUE(red);
    media::PreviewScaler scaler;
    const int w = 360, h = 288, stride = w * 4 + 16;
    std::vector<uint8_t> out(size_t(stride) * h);
    ASSERT_TRUE(scaler.scale(*red, out.data(), stride, w, h).ok());
    for (auto [x, y] : {std::pair{0, 0}, std::pair{180, 144}, std::pair{359, 287}}) {
        uint32_t px;
        std::memcpy(&px, out.data() + size_t(y) * stride + x * 4, 4);
        const auto rgb = rgbOf(px);
        EXPECT_NEAR(rgb[0], 255, 24) << x << "," << y;
        EXPECT_NEAR(rgb[1], 0, 24);
        EXPECT_NEAR(rgb[2], 0, 24);
    }
    EXPECT_FALSE(scaler.scale(*red, out.data(), w, w, h).ok()) << "a stride too small is refused";
    AVFrame empty{};
    empty.format = -1;
    EXPECT_FALSE(scaler.scale(empty, out.data(), stride, w, h).ok());
}

TEST(PreviewTap, ARunningEncoderHandsOverTheComposedPicture)
{
    test::TempFolder dir("tv_media_preview");
    TFrameInputAdapter main, cell;
    std::atomic<int> reads{0};
    main.OnReadFrameYUV = [](TFrameInputAdapter*, uint8_t*, TInputFrameInfo& i) { return i.BytesPerFrame; };
    cell.OnReadFrameYUV = [&](TFrameInputAdapter*, uint8_t* d, TInputFrameInfo& i) {
        // Blue, in yuv420p.
        std::memset(d, 41, size_t(i.Width) * i.Height);
        std::memset(d + size_t(i.Width) * i.Height, 240, size_t(i.Width / 2) * (i.Height / 2));
        std::memset(d + size_t(i.Width) * i.Height * 5 / 4, 110, size_t(i.Width / 2) * (i.Height / 2));
        ++reads;
        return i.BytesPerFrame;
    };
    TFFEncoder enc;
    enc.ReadTimeout = -1;
    enc.TriggerEventInMainThread = false;
    ASSERT_EQ(enc.AddTask(main.FileName(), {"-f frameinput -pix_fmt yuv420p -r 25 -s 32x32"}), 0) << enc.LastErrMsg();
    ASSERT_EQ(enc.AddInput(0, cell.FileName(), {"-f frameinput -pix_fmt yuv420p -r 25 -s 160x120"}), 1)
        << enc.LastErrMsg();
    const std::string options =
        "-filter_complex \"color=size=320x240:c=0xffffff [base];[0:v] scale=32x32 [p0];[1:v] scale=160x120 [p1];"
        "[base][p0] overlay=shortest=1:x=300:y=220 [t0];[t0][p1] overlay=shortest=1:x=0:y=0 \" "
        "-vcodec mpeg2video -b:v 1000k -f mpegts";
    ASSERT_EQ(enc.SetOutput(0, (dir.path() / "out.ts").string(), {options}), 0) << enc.LastErrMsg();
    ASSERT_TRUE(enc.Start(1));

    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (reads < 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(enc.Preview().take(), nullptr) << "the switch is off";
    enc.PreviewVideo = true;
    av::FramePtr picture;
    while (!picture && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
        picture = enc.Preview().take();
    }
    enc.Stop(true);
    ASSERT_NE(picture, nullptr) << "no picture reached the preview";
    EXPECT_EQ(picture->width, 320);
    EXPECT_EQ(picture->height, 240);

    media::PreviewScaler scaler;
    std::vector<uint8_t> rgb(160 * 120 * 4);
    ASSERT_TRUE(scaler.scale(*picture, rgb.data(), 160 * 4, 160, 120).ok());
    uint32_t cellPx, basePx;
    std::memcpy(&cellPx, rgb.data() + (30 * 160 + 40) * 4, 4);    // inside the cell
    std::memcpy(&basePx, rgb.data() + (90 * 160 + 120) * 4, 4);   // the white base
    const auto c = rgbOf(cellPx), b = rgbOf(basePx);
    EXPECT_NEAR(c[0], 0, 30);
    EXPECT_NEAR(c[2], 255, 30);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(b[i], 255, 30);
}
