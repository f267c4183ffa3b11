/*
 * Implements the frameinput format. open() parses the options into the picture format, makes a
 * buffer pool whose fresh buffers are black, fills the adapter's FrameInfo and calls OnReadHeader.
 * readPicture() takes a pool buffer, lets OnReadFrameYUV write into it, and settles the timestamp
 * from the proposal and what the handler wrote back. read() repeats this into the video queue,
 * while readAtTick() does it once per clock tick. The adapter's FrameInfo is the state shared with
 * the handler across calls.
 */
#include "media/EncoderFrameInput.h"

#include "media/TFrameInputAdapter.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/parseutils.h>
#include <libavutil/pixdesc.h>
}

#include <cstring>

namespace tv::media {

int EncoderFrameInput::pictureBytes(AVPixelFormat fmt, int w, int h)
{
    return av_image_get_buffer_size(fmt, w, h, 1);
}

Result<std::unique_ptr<EncoderInput>> EncoderFrameInput::open(const std::string& fileName,
                                                              const std::vector<OptionItem>& options)
{
    auto* adapter = TFrameInputAdapter::Find(fileName);
    if (!adapter)
        return fail("frameinput: '" + fileName + "' names no frame input adapter");

    std::unique_ptr<EncoderFrameInput> in(new EncoderFrameInput);
    in->adapter_ = adapter;
    in->format_.pixFmt = AV_PIX_FMT_YUV420P;
    // Stamps are in microseconds; the frame rate stays 25/1 unless "-r" sets it.
    in->format_.timeBase = AVRational{1, kMicroseconds};
    bool haveSize = false;
    // Options are read in order, so a repeated option takes its last value, and any name not
    // listed here fails the open.
    for (const auto& o : options) {
        if (o.name == "re") {
            in->realTime_ = true;
        } else if (o.name == "f") {
            // the caller chose this format by it
        } else if (o.name == "input_type") {
            if (o.value != "yuv")
                return fail("frameinput: input type '" + o.value + "' is not supported (only yuv)");
        } else if (o.name == "pix_fmt" || o.name == "pixel_format") {
            in->format_.pixFmt = av_get_pix_fmt(o.value.c_str());
            if (in->format_.pixFmt == AV_PIX_FMT_NONE)
                return fail("frameinput: unknown pixel format '" + o.value + "'");
        } else if (o.name == "r" || o.name == "framerate") {
            AVRational r{};
            if (av_parse_video_rate(&r, o.value.c_str()) < 0 || r.num <= 0 || r.den <= 0)
                return fail("frameinput: invalid frame rate '" + o.value + "'");
            in->format_.frameRate = r;
        } else if (o.name == "s" || o.name == "video_size") {
            if (av_parse_video_size(&in->format_.width, &in->format_.height, o.value.c_str()) < 0)
                return fail("frameinput: invalid picture size '" + o.value + "'");
            haveSize = true;
        } else {
            return fail("Unrecognized option '" + o.name + "' for frameinput");
        }
    }
    if (!haveSize)
        return fail("frameinput: the picture size (-s WxH) is missing");
    // A negative size, from an invalid size or format, fails here before any buffer is made.
    const int bytes = pictureBytes(in->format_.pixFmt, in->format_.width, in->format_.height);
    if (bytes <= 0)
        return fail("frameinput: no picture of " + std::to_string(in->format_.width) + "x" +
                    std::to_string(in->format_.height) + " in " + av_get_pix_fmt_name(in->format_.pixFmt));

    // The pool calls allocBlack only for buffers it has to create; reused buffers keep the last
    // picture written into them.
    in->pool_.reset(av_buffer_pool_init2(static_cast<size_t>(bytes), in.get(), &allocBlack, nullptr));
    if (!in->pool_)
        return fail("frameinput: out of memory");

    TInputFrameInfo& info = adapter->FrameInfo;
    // FrameInfo is reset before filling, so OnReadHeader sees only this open's width, height and
    // bytes per frame.
    info = TInputFrameInfo{};
    info.Width = in->format_.width;
    info.Height = in->format_.height;
    info.BytesPerFrame = bytes;
    if (adapter->OnReadHeader)
        adapter->OnReadHeader(adapter);
    return std::unique_ptr<EncoderInput>(std::move(in));
}

// A fresh pool buffer holds a black picture; the pool hands buffers back
// with whatever the last handler wrote into them.
AVBufferRef* EncoderFrameInput::allocBlack(void* opaque, size_t size)
{
    auto* self = static_cast<EncoderFrameInput*>(opaque);
    AVBufferRef* buf = av_buffer_alloc(size);
    if (!buf)
        return nullptr;
    uint8_t* data[4] = {};
    int linesize[4] = {};
    // Points the plane pointers into the packed buffer the same way readPicture does, so black
    // lands where the handler's planes are.
    av_image_fill_arrays(data, linesize, buf->data, self->format_.pixFmt, self->format_.width,
                         self->format_.height, 1);
    ptrdiff_t ls[4] = {linesize[0], linesize[1], linesize[2], linesize[3]};
    // A format that av_image_fill_black cannot handle gets zero bytes instead.
    if (av_image_fill_black(data, ls, self->format_.pixFmt, AVCOL_RANGE_MPEG, self->format_.width,
                            self->format_.height) < 0)
        std::memset(buf->data, 0, size);
    return buf;
}

std::string EncoderFrameInput::describe() const
{
    return "frameinput " + std::to_string(format_.width) + "x" + std::to_string(format_.height);
}

Result<av::FramePtr> EncoderFrameInput::readPicture(int64_t proposal)
{
    TInputFrameInfo& info = adapter_->FrameInfo;
    av::FramePtr frame = av::makeFrame();
    AVBufferRef* buf = av_buffer_pool_get(pool_.get());
    if (!frame || !buf) {
        av_buffer_unref(&buf);
        return fail("frameinput: out of memory");
    }
    // The frame takes over the buffer reference, so freeing the frame returns the buffer to the
    // pool.
    frame->buf[0] = buf;
    frame->format = format_.pixFmt;
    frame->width = format_.width;
    frame->height = format_.height;
    av_image_fill_arrays(frame->data, frame->linesize, buf->data, format_.pixFmt, format_.width, format_.height, 1);

    info.TimeStamp = proposal;
    // Without a handler, the result is BytesPerFrame and the picture stays as the pool gave it.
    // Only a negative result is an error.
    const int result =
        adapter_->OnReadFrameYUV ? adapter_->OnReadFrameYUV(adapter_, buf->data, info) : info.BytesPerFrame;
    if (result < 0)
        return fail("frameinput: the frame handler failed with " + std::to_string(result));
    int64_t ts = proposal;
    // Example: last stamp 0, proposal 40000, handler writes 30000: since 30000 > 0, the frame is
    // stamped 30000.
    if (info.TimeStamp != proposal) {
        if (info.TimeStamp > info.LastTimeStamp) {
            ts = info.TimeStamp;
        } else if (!refusalLogged_) {
            // Once per input: a handler that keeps doing it would flood the log.
            refusalLogged_ = true;
            av_log(nullptr, AV_LOG_WARNING, "frameinput: timestamp %lld refused, not after %lld\n",
                   static_cast<long long>(info.TimeStamp), static_cast<long long>(info.LastTimeStamp));
        }
    }
    // Writing the stamp back lets the handler see which stamp was used and makes it the bound for
    // the next picture's stamp.
    info.TimeStamp = ts;
    info.LastTimeStamp = ts;
    frame->pts = ts;
    // The duration is rounded to the nearest microsecond: 40000 at 25/1, and 33367 at 30000/1001.
    frame->pkt_duration = av_rescale(kMicroseconds, format_.frameRate.den, format_.frameRate.num);
    return frame;
}

Result<av::FramePtr> EncoderFrameInput::readAtTick(int64_t pts)
{
    // The tick's time is the proposal; the clock stamps what the graph sees.
    auto picture = readPicture(pts);
    // The tick's pts replaces any stamp the handler chose, but LastTimeStamp keeps the handler's
    // accepted stamp.
    if (picture)
        picture.value()->pts = pts;
    return picture;
}

void EncoderFrameInput::read()
{
    int64_t proposal = 0;
    EncoderFrameQueue* queue = videoQueue();
    while (!aborted()) {
        // With "-re", each picture waits until its proposed time after run_.start; an abort during
        // the wait ends the loop.
        if (realTime_ && !waitUntil(std::chrono::microseconds(proposal)))
            break;
        auto picture = readPicture(proposal);
        if (!picture) {
            run_.fail(picture.error());
            return;
        }
        // The next proposal follows the stamp actually used, so an accepted handler stamp shifts
        // every later proposal.
        proposal = picture.value()->pts + picture.value()->pkt_duration;
        // A push that fails ends reading without a failure report.
        if (!queue->push(std::move(picture.value())))
            return;
    }
}

} // namespace tv::media
