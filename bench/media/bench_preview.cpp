// What the encoder's preview costs, each beside a baseline from the same run:
// - the tap on the encoder's thread, switch off and on, beside encoding the
//   same 720 x 576 picture with MPEG-2 (what the thread does per picture
//   anyway);
// - the preview window's conversion of one picture to 480 x 384 RGB (five per
//   second, on the GUI thread) beside one plain copy of the picture's bytes.

#include "media/LibAV.h"
#include "media/PreviewScaler.h"
#include "media/PreviewTap.h"

#include "../BenchTiming.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using tv::bench::report;
using tv::bench::secondsPerCall;
constexpr int kWidth = 720;
constexpr int kHeight = 576;

tv::av::FramePtr testPicture()
{
    tv::av::FramePtr f = tv::av::makeFrame();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = kWidth;
    f->height = kHeight;
    av_frame_get_buffer(f.get(), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int h = plane ? kHeight / 2 : kHeight;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < f->linesize[plane]; ++x)
                f->data[plane][y * f->linesize[plane] + x] = static_cast<uint8_t>(x * 3 + y * 5 + plane * 70);
    }
    return f;
}

} // namespace

int main()
{
    tv::av::FramePtr picture = testPicture();

    // The encoder's own work per picture.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG2VIDEO);
    tv::av::CodecContextPtr enc(avcodec_alloc_context3(codec));
    enc->width = kWidth;
    enc->height = kHeight;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->time_base = {1, 25};
    enc->bit_rate = 3000000;
    if (avcodec_open2(enc.get(), codec, nullptr) < 0) {
        std::fprintf(stderr, "bench_preview: no MPEG-2 encoder\n");
        return 1;
    }
    tv::av::PacketPtr packet = tv::av::makePacket();
    int64_t pts = 0;
    const double encode = secondsPerCall(200, [&] {
        picture->pts = pts++;
        avcodec_send_frame(enc.get(), picture.get());
        while (avcodec_receive_packet(enc.get(), packet.get()) == 0)
            av_packet_unref(packet.get());
    });

    std::atomic<bool> on{false};
    tv::media::PreviewTap tap(on);
    const double off = secondsPerCall(100000, [&] { tap.offer(picture.get()); });
    on = true;
    const double kept = secondsPerCall(100000, [&] { tap.offer(picture.get()); });
    report("tap, switch off", "encoding the picture (MPEG-2)", off, encode);
    report("tap, switch on (a new reference)", "encoding the picture (MPEG-2)", kept, encode);

    tv::media::PreviewScaler scaler;
    const int w = 480, h = 384;
    std::vector<uint8_t> rgb(size_t(w) * h * 4);
    const double scale = secondsPerCall(200, [&] { (void)scaler.scale(*picture, rgb.data(), w * 4, w, h); });
    std::vector<uint8_t> copy(size_t(kWidth) * kHeight * 3 / 2);
    const double plain = secondsPerCall(200, [&] {
        std::memcpy(copy.data(), picture->data[0], size_t(kWidth) * kHeight);
        std::memcpy(copy.data() + size_t(kWidth) * kHeight, picture->data[1], size_t(kWidth) * kHeight / 4);
        std::memcpy(copy.data() + size_t(kWidth) * kHeight * 5 / 4, picture->data[2], size_t(kWidth) * kHeight / 4);
    });
    report("preview picture to 480x384 RGB", "one copy of the picture's bytes", scale, plain);
    return 0;
}
