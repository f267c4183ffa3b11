/*
 * Scales preview pictures to fit a box. fitInside() computes the largest size with the picture's
 * aspect ratio. PreviewScaler converts and scales in a single libswscale pass into a packed 32-bit
 * buffer, reusing its context.
 */
#include "media/PreviewScaler.h"

#include <algorithm>

namespace tv::media {

PictureBox fitInside(PictureBox picture, PictureBox box)
{
    if (picture.width <= 0 || picture.height <= 0 || box.width <= 0 || box.height <= 0)
        return {};
    // Width-bound unless that makes it too tall; in 64 bits for any size.
    const std::int64_t heightAtBoxWidth = std::int64_t(box.width) * picture.height / picture.width;
    PictureBox fit;
    if (heightAtBoxWidth <= box.height) {
        fit.width = box.width;
        fit.height = static_cast<int>(heightAtBoxWidth);
    } else {
        fit.height = box.height;
        fit.width = static_cast<int>(std::int64_t(box.height) * picture.width / picture.height);
    }
    // A very thin picture can round one side down to 0; the clamp keeps at least one pixel.
    fit.width = std::max(fit.width, 1);
    fit.height = std::max(fit.height, 1);
    return fit;
}

Status PreviewScaler::scale(const AVFrame& picture, std::uint8_t* dst, int stride, int width, int height)
{
    if (picture.width <= 0 || picture.height <= 0 || picture.format < 0)
        return fail("the preview picture has no pixels");
    if (width <= 0 || height <= 0 || !dst || stride < 4 * width)
        return fail("the preview has no room for a picture");
    SwsContext* ctx = sws_getCachedContext(sws_.release(), picture.width, picture.height,
                                           static_cast<AVPixelFormat>(picture.format), width, height,
                                           kOutputFormat, SWS_BILINEAR, nullptr, nullptr, nullptr);
    sws_.reset(ctx);
    if (!ctx)
        return fail("the preview picture cannot be converted");
    // RGB32 is packed into a single plane, so only the first pointer and stride are used.
    std::uint8_t* planes[4] = {dst, nullptr, nullptr, nullptr};
    int strides[4] = {stride, 0, 0, 0};
    const int rows = sws_scale(ctx, picture.data, picture.linesize, 0, picture.height, planes, strides);
    if (rows <= 0)
        return fail("the preview picture could not be converted");
    return {};
}

} // namespace tv::media
