#pragma once
// EncoderFrameInput: the "frameinput" format. Reads pictures from a
// TFrameInputAdapter: opening fills the adapter's FrameInfo from the options
// ("-input_type yuv -pix_fmt P -r R -s WxH") and calls OnReadHeader on the
// caller's thread. Without "-re" the reading thread then asks OnReadFrameYUV
// for one picture after the other, as fast as the encoder takes them; with
// "-re" the encoder's task asks for one picture at every tick of its clock,
// on its own thread. Every picture buffer starts black, so a handler that
// writes nothing delivers black.

#include "platform/Result.h"
#include "media/EncoderInput.h"
#include "media/OptionText.h"

#include <vector>

namespace tv {
class TFrameInputAdapter;
}

namespace tv::media {

class EncoderFrameInput final : public EncoderInput {
public:
    static constexpr int64_t kMicroseconds = 1000000;   // the format's time base 1/1000000

    static Result<std::unique_ptr<EncoderInput>> open(const std::string& fileName,
                                                      const std::vector<OptionItem>& options);
    ~EncoderFrameInput() override { stop(); }

    std::string describe() const override;
    const VideoFormat* video() const override { return &format_; }
    // With "-re" the pictures are read at the task's ticks, on its thread.
    bool realTime() const override { return realTime_; }
    bool readsAtTick() const override { return realTime_; }
    Result<av::FramePtr> readAtTick(int64_t pts) override;

    // Bytes of one picture of `fmt` in w x h with the planes packed.
    static int pictureBytes(AVPixelFormat fmt, int w, int h);

private:
    EncoderFrameInput() = default;
    void read() override;
    // One picture from the handler, proposed at `proposal` us; its stamp is
    // the handler's when that is accepted.
    Result<av::FramePtr> readPicture(int64_t proposal);
    static AVBufferRef* allocBlack(void* opaque, size_t size);

    TFrameInputAdapter* adapter_ = nullptr;
    VideoFormat format_;
    bool realTime_ = false;
    bool refusalLogged_ = false;
    av::BufferPoolPtr pool_;
};

} // namespace tv::media
