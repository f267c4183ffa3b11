/*
 * Turns one decoded picture into a JPEG string. compress() fits the picture into the box with even
 * sides, and prepare() builds an MJPEG encoder and a 4:2:0 full-range frame of that size. A cached
 * scaler then converts the picture into that frame, and the encoder's single packet is copied out.
 * The encoder, frame, packet and scaler are members kept across calls, and prepare() rebuilds them
 * only when the size changes.
 */
#include "media/PreviewJpeg.h"

namespace tv::media {

namespace {
// 4:2:0 in full range, as JPEG has it.
constexpr AVPixelFormat kJpegFormat = AV_PIX_FMT_YUV420P;
}

Status PreviewJpeg::prepare(PictureBox size)
{
    // encoder_ is set only after every step below succeeds, so a failed earlier prepare never
    // counts as ready for its size.
    if (encoder_ && size == size_)
        return {};
    // Dropped first so that a failure anywhere below leaves encoder_ null and the next call tries
    // again.
    encoder_.reset();
    scaled_.reset();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return fail("the media libraries have no JPEG encoder");
    av::CodecContextPtr enc(avcodec_alloc_context3(codec));
    av::FramePtr frame = av::makeFrame();
    packet_ = av::makePacket();
    if (!enc || !frame || !packet_)
        return fail("out of memory");
    enc->width = size.width;
    enc->height = size.height;
    enc->pix_fmt = kJpegFormat;
    enc->color_range = AVCOL_RANGE_JPEG;
    // The encoder needs a time base to open; single pictures carry no timing, so its value is
    // unused.
    enc->time_base = AVRational{1, 25};
    // A fixed quantiser rather than a bit rate: with FF_QP2LAMBDA of 118, quality 5 gives a lambda
    // of 590 for every picture.
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * kQuality;
    // The standard tables: one pass over the picture instead of two for
    // tables of its own, a few per cent larger.
    av_opt_set(enc->priv_data, "huffman", "default", 0);
    if (int err = avcodec_open2(enc.get(), codec, nullptr); err < 0)
        return fail("the JPEG encoder does not open: " + av::errorText(err));
    frame->width = size.width;
    frame->height = size.height;
    frame->format = kJpegFormat;
    frame->color_range = AVCOL_RANGE_JPEG;
    if (int err = av_frame_get_buffer(frame.get(), 0); err < 0)
        return fail("out of memory: " + av::errorText(err));
    encoder_ = std::move(enc);
    scaled_ = std::move(frame);
    size_ = size;
    return {};
}

Result<std::string> PreviewJpeg::compress(const AVFrame& picture, PictureBox box)
{
    if (picture.width <= 0 || picture.height <= 0 || picture.format < 0)
        return fail("the picture has no pixels");
    PictureBox fit = fitInside({picture.width, picture.height}, box);
    // 4:2:0 wants even sizes.
    fit.width = std::max(2, fit.width & ~1);
    fit.height = std::max(2, fit.height & ~1);
    if (auto ready = prepare(fit); !ready)
        return fail(ready.error());
    // The encoder may still hold a reference to the last frame sent; this gives scaled_ a buffer
    // of its own before it is overwritten.
    if (int err = av_frame_make_writable(scaled_.get()); err < 0)
        return fail("out of memory: " + av::errorText(err));
    // The released context is handed back to libswscale, which reuses it when the parameters match
    // and otherwise frees it and makes a new one; sws_ owns the result again, null on failure.
    SwsContext* ctx = sws_getCachedContext(sws_.release(), picture.width, picture.height,
                                           static_cast<AVPixelFormat>(picture.format), fit.width, fit.height,
                                           kJpegFormat, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
    sws_.reset(ctx);
    if (!ctx)
        return fail("the picture cannot be converted");
    // The picture's range as it says (limited unless told), to full range.
    int* inverse = nullptr;
    int* table = nullptr;
    int srcRange = 0, dstRange = 0, brightness = 0, contrast = 0, saturation = 0;
    // Only the two ranges change: the source's is taken from the frame's flag, the destination's
    // is full range, and the coefficients, brightness, contrast and saturation stay as the context
    // had them.
    if (sws_getColorspaceDetails(ctx, &inverse, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >= 0)
        sws_setColorspaceDetails(ctx, inverse, picture.color_range == AVCOL_RANGE_JPEG ? 1 : 0, table, 1, brightness,
                                 contrast, saturation);
    if (sws_scale(ctx, picture.data, picture.linesize, 0, picture.height, scaled_->data, scaled_->linesize) <= 0)
        return fail("the picture could not be converted");
    // MJPEG encodes each picture alone, so one frame sent yields its packet straight away on the
    // receive below.
    if (int err = avcodec_send_frame(encoder_.get(), scaled_.get()); err < 0)
        return fail("JPEG encoding failed: " + av::errorText(err));
    av_packet_unref(packet_.get());
    if (int err = avcodec_receive_packet(encoder_.get(), packet_.get()); err < 0)
        return fail("JPEG encoding failed: " + av::errorText(err));
    // Copied out so the packet can be released at once and reused by the next call.
    std::string jpeg(reinterpret_cast<const char*>(packet_->data), static_cast<std::size_t>(packet_->size));
    av_packet_unref(packet_.get());
    return jpeg;
}

} // namespace tv::media
