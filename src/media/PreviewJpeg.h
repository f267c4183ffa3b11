#pragma once
// PreviewJpeg: one picture of the encoder's preview scaled to fit a box and
// compressed as a JPEG, for the monitoring page. The scaler and the JPEG
// encoder are kept and reused while the sizes stay. One thread (the
// picture feed's); errors are texts for a person.

#include "media/LibAV.h"
#include "media/PreviewScaler.h"
#include "platform/Result.h"

#include <string>

namespace tv::media {

class PreviewJpeg {
public:
    // The JPEG encoder's quantiser scale: 2 (best) to 31; 5 keeps titles
    // readable at a few tens of kilobytes for a 640-pixel picture.
    static constexpr int kQuality = 5;

    Result<std::string> compress(const AVFrame& picture, PictureBox box);

private:
    Status prepare(PictureBox size);

    av::SwsContextPtr sws_;
    av::CodecContextPtr encoder_;
    av::FramePtr scaled_;
    av::PacketPtr packet_;
    PictureBox size_;
};

} // namespace tv::media
