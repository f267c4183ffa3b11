/*
 * Sends the encoder's muxed output to the HTTP server's clients and to the recording. The encoder*
 * methods hand each MAA* handler to the sink's thread through gate_ and return its result, or a
 * failure value once the gate is aborted; the avio* callbacks turn the opaque pointer back into
 * the sink and call those methods.
 */
#include "httpserver/OutputSink.h"

#include "httpserver/THttpStreamer.h"


namespace tv {

OutputSink::OutputSink(THttpStreamer* streamer, RecordingRingOptions ring, QObject* parent)
    : QObject(parent), streamer_(streamer), recording_(ring.enabled), recorder_(std::move(ring))
{
}

OutputSink::~OutputSink()
{
    // Releases any encoder thread still waiting on the gate before the sink goes.
    abort();
}

bool OutputSink::MAAOpen()
{
    // A recording file that cannot be created does not stop the stream: the
    // ring logs it and tries again later.
    if (recording_)
        recorder_.open();
    // Always true, so the encoder carries on whether or not the recording opened.
    return true;
}

int OutputSink::MAAWrite(const std::uint8_t* Buffer, int Count)
{
    // Counts of zero or less return 0 and touch neither the server nor the recording.
    if (Count <= 0)
        return 0;
    if (streamer_)
        streamer_->SendStream2HttpClients(Buffer, static_cast<std::size_t>(Count));
    if (recording_)
        recorder_.write(Buffer, static_cast<std::size_t>(Count));
    return Count;
}

std::int64_t OutputSink::MAASeek(std::int64_t Offset, int Origin)
{
    // The size query and any seek without a recording return -1.
    if ((Origin & kSeekSizeQuery) || !recording_)
        return -1;
    return recorder_.seek(Offset, Origin);
}

int OutputSink::MAARead(std::uint8_t*, int)
{
    return -1; // the sink cannot be read
}

void OutputSink::MAAClose()
{
    // The recording is closed before the HTTP clients are removed.
    if (recording_)
        recorder_.close();
    if (streamer_)
        streamer_->RemoveAllClients();
}

void OutputSink::abort()
{
    gate_.abort();
}

void OutputSink::reset()
{
    gate_.reset();
}

bool OutputSink::encoderOpen()
{
    // The last argument is what an aborted gate returns in place of the handler's result.
    return gate_.call(this, [this] { return MAAOpen(); }, false);
}

int OutputSink::encoderWrite(const std::uint8_t* buffer, int count)
{
    return gate_.call(this, [this, buffer, count] { return MAAWrite(buffer, count); }, -1);
}

std::int64_t OutputSink::encoderSeek(std::int64_t offset, int origin)
{
    return gate_.call(this, [this, offset, origin] { return MAASeek(offset, origin); }, std::int64_t{-1});
}

int OutputSink::encoderRead(std::uint8_t* buffer, int count)
{
    return gate_.call(this, [this, buffer, count] { return MAARead(buffer, count); }, -1);
}

void OutputSink::encoderClose()
{
    gate_.call(
        this,
        [this] {
            MAAClose();
            return true;
        },
        false);
}

int OutputSink::avioWrite(void* opaque, std::uint8_t* buffer, int count)
{
    // opaque must be the OutputSink that was given to avio_alloc_context.
    return static_cast<OutputSink*>(opaque)->encoderWrite(buffer, count);
}

int OutputSink::avioRead(void* opaque, std::uint8_t* buffer, int count)
{
    return static_cast<OutputSink*>(opaque)->encoderRead(buffer, count);
}

std::int64_t OutputSink::avioSeek(void* opaque, std::int64_t offset, int whence)
{
    return static_cast<OutputSink*>(opaque)->encoderSeek(offset, whence);
}

} // namespace tv
