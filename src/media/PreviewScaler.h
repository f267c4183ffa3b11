#pragma once
// PreviewScaler: one picture of the encoder's preview converted and scaled in
// one pass into a caller's 32-bit RGB buffer (native-endian 0xAARRGGBB, the
// layout of a QImage of Format_RGB32). The conversion context is kept and
// reused while the sizes and the format stay. One thread (the preview
// window's); errors are texts for a person.

#include "media/LibAV.h"
#include "platform/Result.h"

#include <cstdint>

namespace tv::media {

struct PictureBox {
    int width = 0;
    int height = 0;
    bool operator==(const PictureBox&) const = default;
};

// The largest size with the picture's aspect ratio that fits in `box`
// (at least 1 x 1 when both are non-empty; 0 x 0 otherwise).
PictureBox fitInside(PictureBox picture, PictureBox box);

class PreviewScaler {
public:
    static constexpr AVPixelFormat kOutputFormat = AV_PIX_FMT_RGB32;

    // Writes `picture` scaled to width x height into dst (stride bytes per
    // row, at least 4 x width).
    Status scale(const AVFrame& picture, std::uint8_t* dst, int stride, int width, int height);

private:
    av::SwsContextPtr sws_;
};

} // namespace tv::media
