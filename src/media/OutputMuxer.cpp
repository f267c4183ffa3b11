/*
 * Runs one output destination on its own thread. Packets pushed on the encoder's thread are cloned
 * into a byte-bounded queue under mutex_; run() opens the destination, drains the queue through
 * write() and, on a failed open or write, closes it, records the failure in the counters and
 * retries after retryDelay. openDestination builds the format context and attaches either a
 * TMemoryAccessAdapter through custom I/O callbacks, memory files through openFile and closeFile,
 * or a URL the library opens; closeDestination undoes each of these. The atomic flags are shared
 * between both threads and steer run(), push() and the interrupt callback that cuts blocking
 * library calls short.
 */
#include "media/OutputMuxer.h"

#include "media/TMemoryAccessAdapter.h"
#include "platform/ThreadName.h"

#include <algorithm>
#include <utility>

namespace tv::media {

const char* outputStateKey(OutputState state)
{
    switch (state) {
    case OutputState::Opening:
        return "opening";
    case OutputState::Running:
        return "running";
    case OutputState::Listening:
        return "listening";
    case OutputState::Failed:
        return "failed";
    }
    // Reached only for a value outside the four enumerators.
    return "failed";
}

namespace {

// The value of `key` in the query of a URL ("" when absent).
std::string queryValue(std::string_view url, std::string_view key)
{
    const std::size_t q = url.find('?');
    if (q == std::string_view::npos)
        return {};
    std::string_view rest = url.substr(q + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        const std::size_t eq = item.find('=');
        // substr(0, npos) is the whole item, so a key written without '=' is still compared.
        if (item.substr(0, eq) == key)
            return eq == std::string_view::npos ? std::string() : std::string(item.substr(eq + 1));
        if (amp == std::string_view::npos)
            break;
        rest = rest.substr(amp + 1);
    }
    return {};
}

} // namespace

OutputMuxer::Stream OutputMuxer::Stream::of(const AVCodecContext* encoder, bool video)
{
    Stream s;
    av::CodecParametersPtr p(avcodec_parameters_alloc());
    // When the copy fails, parameters stays null and openDestination later fails that stream as
    // out of memory.
    if (p && avcodec_parameters_from_context(p.get(), encoder) >= 0)
        s.parameters = std::move(p);
    s.timeBase = encoder->time_base;
    s.frameRate = encoder->framerate;
    s.video = video;
    return s;
}

std::chrono::seconds OutputMuxer::retryDelay(int failuresInARow)
{
    std::chrono::seconds d = kFirstRetry;
    // Doubling stops once d reaches the cap: 3 failures give 1, 2, 4, 8 s; 5 give 32, clamped to
    // 30. The bound also keeps a huge count from overflowing d.
    for (int i = 0; i < failuresInARow && d < kLongestRetry; ++i)
        d *= 2;
    return std::min(d, kLongestRetry);
}

bool OutputMuxer::isListenerUrl(std::string_view url)
{
    const std::string listen = queryValue(url, "listen");
    // "listen=0" or an empty listen does not make a listener; "mode=listener" does whatever listen
    // says.
    return queryValue(url, "mode") == "listener" || (!listen.empty() && listen != "0");
}

bool OutputMuxer::isFileUrl(std::string_view url)
{
    // rfind from position 0 only matches "file:" as a prefix; a text without "://" counts as a
    // plain path.
    return url.find("://") == std::string_view::npos || url.rfind("file:", 0) == 0;
}

OutputMuxer::OutputMuxer(Setup setup, std::vector<Stream> streams)
    : setup_(std::move(setup)), streams_(std::move(streams))
{
    // Without supplied counters a private set is made, so run() and write() never check for null.
    if (!setup_.counters)
        setup_.counters = std::make_shared<OutputCounters>();
    // Memory streams and memory files keep the defaults: not a listener, and reopened after a
    // failure.
    if (!setup_.stream && !setup_.files) {
        listener_ = isListenerUrl(setup_.url);
        reopens_ = !isFileUrl(setup_.url);
    }
    hasVideo_ = std::any_of(streams_.begin(), streams_.end(), [](const Stream& s) { return s.video; });
}

OutputMuxer::~OutputMuxer()
{
    // stop comes first so that a thread blocked in an open or write is interrupted and the join
    // returns.
    stop();
    join();
}

void OutputMuxer::start()
{
    // A second call while the thread is joinable does nothing.
    if (thread_.joinable())
        return;
    thread_ = std::thread([this] {
        platform::setCurrentThreadName(("tv-out" + std::to_string(setup_.index)).c_str());
        run();
    });
}

// The flags change under the queue's lock, so that a wait that has just
// looked at them cannot miss the wake-up.
void OutputMuxer::finish()
{
    {
        std::lock_guard lock(mutex_);
        finishing_ = true;
    }
    wake_.notify_all();
}

void OutputMuxer::stop()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void OutputMuxer::join()
{
    if (thread_.joinable())
        thread_.join();
}

// setup_.abort ends every output of the task at once; stopping_ ends only this one.
bool OutputMuxer::aborted() const { return stopping_ || (setup_.abort && setup_.abort->load()); }

// Polled by the library during blocking I/O; a non-zero result makes that call fail with
// AVERROR_EXIT.
int OutputMuxer::interrupted(void* opaque)
{
    auto* self = static_cast<OutputMuxer*>(opaque);
    // A finish while still connecting has nothing to write: give up.
    return self->aborted() || self->overflow_ || (self->finishing_ && !self->headerWritten_) ? 1 : 0;
}

void OutputMuxer::push(const AVPacket* packet, int stream, AVRational tb)
{
    // Read without the lock, so the encoder's thread never waits here.
    if (!accepting_ || overflow_)
        return;
    av::PacketPtr copy(av_packet_clone(packet));
    if (!copy)
        return;
    {
        std::lock_guard lock(mutex_);
        const auto size = static_cast<std::size_t>(copy->size);
        // While nothing is connected the queue is a rolling window: with 3 MB queued and a 2 MB
        // packet, the oldest packets go until the total fits 4 MB, and droppedWaiting_ later makes
        // the destination begin at a video keyframe.
        if (!connected_) {
            while (!queue_.empty() && queuedBytes_ + size > kMaxWaitingBytes) {
                queuedBytes_ -= static_cast<std::size_t>(queue_.front().packet->size);
                queue_.pop_front();
                droppedWaiting_ = true;
            }
        }
        // Past 16 MB the packet is dropped and overflow_ set; run() then fails the destination
        // instead of writing.
        if (queuedBytes_ + size > kMaxQueuedBytes) {
            overflow_ = true;
        } else {
            queuedBytes_ += static_cast<std::size_t>(copy->size);
            queue_.push_back(Item{std::move(copy), stream, tb});
        }
    }
    wake_.notify_all();
}

bool OutputMuxer::takeItem(Item& out, std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // Stop, finish and overflow also end the wait, so run() reacts without sitting out the full
    // 100 ms.
    wake_.wait_for(lock, wait, [&] { return !queue_.empty() || stopping_ || finishing_ || overflow_; });
    // False covers both a timeout and a wake-up with nothing queued; run() then looks at the
    // flags.
    if (queue_.empty())
        return false;
    out = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= static_cast<std::size_t>(out.packet->size);
    return true;
}

void OutputMuxer::clearQueue()
{
    std::lock_guard lock(mutex_);
    queue_.clear();
    queuedBytes_ = 0;
}

void OutputMuxer::waitUntil(Clock::time_point t)
{
    std::unique_lock lock(mutex_);
    // Returns at t or as soon as the task aborts or finishes; stop() and finish() wake it through
    // the same condition variable.
    wake_.wait_until(lock, t, [&] { return aborted() || finishing_; });
}

void OutputMuxer::run()
{
    int failuresInARow = 0;
    bool everOpened = false;
    bool failed = false;
    Clock::time_point retryAt = Clock::now();
    OutputCounters& c = *setup_.counters;
    while (!aborted()) {
        if (!oc_) {
            // With nothing open, a finish has nothing left to write, and a failed destination that
            // does not reopen ends the thread.
            if (finishing_ || (failed && !reopens_))
                break;
            if (Clock::now() < retryAt) {
                waitUntil(retryAt);
                continue;
            }
            c.setState(listener_ ? OutputState::Listening : OutputState::Opening);
            // Cleared before the attempt, otherwise interrupted() would cut the new open short at
            // once.
            overflow_ = false;
            // After a failure the destination begins again with the stream
            // as it is then; a listener's caller too.
            const bool fromStart = !(everOpened || failed || listener_);
            // fromStart holds only for the first attempt of a non-listener; any other attempt
            // stops accepting and empties the queue so the new connection gets no stale packets,
            // and push() resumes when the open succeeds.
            if (!fromStart) {
                accepting_ = false;
                clearQueue();
            }
            if (auto st = openDestination(); !st) {
                // Frees whatever the failed open had built, including a half-made format context.
                closeDestination(false);
                if (aborted() || finishing_)
                    break;
                c.fail(st.error());
                failed = true;
                // Post-incremented: the first failure waits retryDelay(0) = 1 s, the second 2 s,
                // the third 4 s.
                retryAt = Clock::now() + retryDelay(failuresInARow++);
                continue;
            }
            if (everOpened)
                c.countReconnect();
            everOpened = true;
            failed = false;
            failuresInARow = 0;
            // A destination that has everything from the start begins with
            // it; one that joins later begins with a whole picture.
            waitForKey_ = hasVideo_ && (!fromStart || droppedWaiting_);
            c.setState(OutputState::Running);
            connected_ = true;
            accepting_ = true;
            continue;
        }
        Item item;
        // A timeout without overflow goes round to check abort again; with overflow_ set it falls
        // through to the failure even with no item.
        if (!takeItem(item, kQueueWait)) {
            if (finishing_)
                break;
            if (!overflow_)
                continue;
        }
        // With overflow_ set, any item just taken is discarded and the destination is failed.
        Status st = overflow_ ? Status(fail("the destination does not take the stream as fast as it comes"))
                              : write(item);
        if (st)
            continue;
        accepting_ = false;
        connected_ = false;
        // A listener whose write fails has lost its caller, unless the queue overflowed, which
        // counts as a real failure.
        const bool callerLeft = listener_ && !overflow_;
        closeDestination(false);
        if (aborted() || finishing_)
            break;
        if (callerLeft) {
            // Not a failure: the listener waits for the next caller.
            c.setState(OutputState::Listening);
            retryAt = Clock::now();
            continue;
        }
        c.fail(st.error());
        failed = true;
        retryAt = Clock::now() + retryDelay(failuresInARow++);
    }
    accepting_ = false;
    // On finish the rest of the queue is written without waiting, stopping at the first write
    // error, and the trailer is then written if a header went out.
    if (finishing_ && !aborted() && oc_) {
        Item item;
        while (takeItem(item, std::chrono::milliseconds(0)) && write(item)) {
        }
        closeDestination(true);
    }
    // Closes without a trailer after a stop, abort or failure; does nothing when oc_ is already
    // gone.
    closeDestination(false);
}

Status OutputMuxer::write(Item& item)
{
    AVPacket* p = item.packet.get();
    if (waitForKey_) {
        // A destination begins with a whole picture.
        if (!streams_[item.stream].video || !(p->flags & AV_PKT_FLAG_KEY))
            return {};
        waitForKey_ = false;
    }
    AVStream* st = oc_->streams[item.stream];
    // Queued packets carry the encoder's time base, while the muxer may set its own stream time
    // base when writing the header, so each packet is rescaled.
    av_packet_rescale_ts(p, item.timeBase, st->time_base);
    p->stream_index = item.stream;
    // Brackets the call so hung() can see a write that has not come back after two seconds.
    setup_.counters->writing(true);
    const int err = av_interleaved_write_frame(oc_.get(), p);
    setup_.counters->writing(false);
    countWritten();
    // A file refused during this write outranks the library's error code; exchange also clears it
    // for the next connection.
    if (!filesError_.empty())
        return fail(std::exchange(filesError_, {}));
    if (err < 0)
        return fail("writing failed: " + av::errorText(err));
    return {};
}

void OutputMuxer::countWritten()
{
    // Memory streams are counted in writePacket and memory files in closeFile; only a
    // library-opened pb is measured here by its position.
    if (customIO_ || !oc_ || !oc_->pb)
        return;
    const int64_t at = avio_tell(oc_->pb);
    // told_ is the position already counted: positions 1000 then 1500 add 1000, then 500.
    if (at > told_) {
        setup_.counters->addBytes(static_cast<std::uint64_t>(at - told_));
        told_ = at;
    }
}

int OutputMuxer::writePacket(void* opaque, uint8_t* buf, int size)
{
    auto* self = static_cast<OutputMuxer*>(opaque);
    const int n = self->setup_.stream->write(buf, size);
    // A negative result from the adapter becomes EIO so the muxer's write fails; otherwise the
    // accepted count is counted and returned.
    if (n < 0)
        return AVERROR(EIO);
    self->setup_.counters->addBytes(static_cast<std::uint64_t>(n));
    return n;
}

// Installed as io_open for memory files: each file the muxer opens becomes a dynamic buffer,
// remembered by its AVIOContext.
int OutputMuxer::openFile(AVFormatContext* s, AVIOContext** pb, const char* url, int flags, AVDictionary**)
{
    auto* self = static_cast<OutputMuxer*>(s->opaque);
    // Nothing is read back (an old playlist to append to, say): there is none.
    if (!(flags & AVIO_FLAG_WRITE))
        return AVERROR(ENOENT);
    std::string_view name(url);
    name = name.substr(name.rfind('/') + 1);
    if (const int err = avio_open_dyn_buf(pb); err < 0)
        return err;
    self->openFiles_[*pb] = std::string(name);
    return 0;
}

int OutputMuxer::closeFile(AVFormatContext* s, AVIOContext* pb)
{
    auto* self = static_cast<OutputMuxer*>(s->opaque);
    uint8_t* data = nullptr;
    const int size = avio_close_dyn_buf(pb, &data);
    const auto it = self->openFiles_.find(pb);
    // A buffer not opened through openFile is only freed.
    if (it == self->openFiles_.end()) {
        av_free(data);
        return 0;
    }
    const std::string name = std::move(it->second);
    self->openFiles_.erase(it);
    // Set while closeDestination frees oc_, so files left unfinished are freed, not handed over.
    if (self->dropFiles_) {
        av_free(data);
        return 0;
    }
    // max keeps a negative size from becoming a huge length.
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(data, data + std::max(size, 0));
    av_free(data);
    self->setup_.counters->addBytes(bytes->size());
    std::string error;
    if (!self->setup_.files(name, std::move(bytes), error)) {
        // The library sees only EIO; the reason is kept for write() or openDestination to report
        // as the destination's failure.
        self->filesError_ = error.empty() ? "the file " + name + " was refused" : error;
        return AVERROR(EIO);
    }
    return 0;
}

int64_t OutputMuxer::seekPacket(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<OutputMuxer*>(opaque);
    // Size queries are refused; only positioning goes to the adapter, with AVSEEK_FORCE stripped.
    if (whence & AVSEEK_SIZE)
        return -1;
    const int64_t pos = self->setup_.stream->seek(offset, whence & ~AVSEEK_FORCE);
    return pos < 0 ? AVERROR(EIO) : pos;
}

Status OutputMuxer::openDestination()
{
    AVFormatContext* oc = nullptr;
    // Memory files get the kMemoryFolder prefix so the muxer's own file names resolve under it; a
    // stream destination passes no file name at all.
    const std::string url = setup_.files ? kMemoryFolder + setup_.url : setup_.url;
    const int made = avformat_alloc_output_context2(&oc, setup_.format, nullptr,
                                                    setup_.stream ? nullptr : url.c_str());
    if (made < 0 || !oc)
        return fail("the muxer cannot be made: " + av::errorText(made));
    oc_.reset(oc);
    // Installed before any I/O, so every blocking open and write can be cut short by a stop, an
    // abort, an overflow or a finish before the header.
    oc->interrupt_callback = AVIOInterruptCB{&OutputMuxer::interrupted, this};
    if (setup_.files) {
        oc->opaque = this;
        oc->io_open = &OutputMuxer::openFile;
        oc->io_close2 = &OutputMuxer::closeFile;
    }
    for (const auto& [name, value] : setup_.formatOptions)
        if (const int err = av_opt_set(oc, name.c_str(), value.c_str(), AV_OPT_SEARCH_CHILDREN); err < 0)
            return fail("Invalid value '" + value + "' for option '" + name + "': " + av::errorText(err));
    for (const Stream& s : streams_) {
        AVStream* st = avformat_new_stream(oc, nullptr);
        // A stream whose parameters could not be copied in Stream::of fails here as out of memory.
        if (!st || !s.parameters || avcodec_parameters_copy(st->codecpar, s.parameters.get()) < 0)
            return fail("out of memory");
        st->time_base = s.timeBase;
        if (s.video)
            st->avg_frame_rate = s.frameRate;
    }
    tagOutput(oc, setup_.metadata, setup_.trackTags);

    // Formats flagged AVFMT_NOFILE open their own files and need no pb.
    if (!(oc->oformat->flags & AVFMT_NOFILE)) {
        if (setup_.stream) {
            if (!setup_.stream->open(setup_.url, setup_.privateData, AVIO_FLAG_WRITE))
                return fail("the output stream could not be opened");
            // Recorded at once so closeDestination closes the adapter even if a later step fails.
            streamOpened_ = true;
            auto* buffer = static_cast<unsigned char*>(av_malloc(kCustomIOBufferBytes));
            // Freed here only when the AVIO context cannot be made; once made, the context holds
            // it.
            if (!buffer)
                return fail("out of memory");
            AVIOContext* io = avio_alloc_context(buffer, kCustomIOBufferBytes, 1, this, nullptr, &writePacket,
                                                 setup_.stream->canSeek() ? &seekPacket : nullptr);
            if (!io) {
                av_free(buffer);
                return fail("out of memory");
            }
            io->seekable = setup_.stream->canSeek() ? AVIO_SEEKABLE_NORMAL : 0;
            customIO_.reset(io);
            oc->pb = io;
            oc->flags |= AVFMT_FLAG_CUSTOM_IO;
        } else {
            av::DictPtr options;
            for (const auto& [k, v] : setup_.protocolOptions)
                av::dictSet(options, k.c_str(), v.c_str());
            const int err = avio_open2(&oc->pb, setup_.url.c_str(), AVIO_FLAG_WRITE, &oc->interrupt_callback,
                                       av::DictArg(options));
            if (err < 0)
                return fail(err == AVERROR_EXIT && overflow_ ? "interrupted" : av::errorText(err));
        }
    }
    // Counting restarts for each connection, which begins at position 0.
    told_ = 0;
    const int err = avformat_write_header(oc, nullptr);
    countWritten();
    if (!filesError_.empty())
        return fail(std::exchange(filesError_, {}));
    if (err < 0)
        return fail("the output header cannot be written: " + av::errorText(err));
    // Only after a header may closeDestination write a trailer, and from now on a finish no longer
    // interrupts I/O.
    headerWritten_ = true;
    return {};
}

void OutputMuxer::closeDestination(bool trailer)
{
    if (!oc_)
        return;
    AVFormatContext* oc = oc_.get();
    if (headerWritten_ && trailer) {
        av_write_trailer(oc);
        countWritten();
    }
    headerWritten_ = false;
    if (customIO_) {
        avio_flush(customIO_.get());
        // Detached so the format context no longer points at the context that customIO_ frees.
        oc->pb = nullptr;
        customIO_.reset();
    } else if (oc->pb && !(oc->oformat->flags & AVFMT_NOFILE)) {
        avio_flush(oc->pb);
        // Counted after the flush so bytes still buffered from the last write are included.
        countWritten();
        avio_closep(&oc->pb);
    }
    if (streamOpened_) {
        streamOpened_ = false;
        setup_.stream->close();
    }
    // Files the muxer closes as it goes are unfinished: dropped, never
    // handed over. It closes every file it opened (they are its own).
    dropFiles_ = true;
    oc_.reset();
    dropFiles_ = false;
    // Reset for the next connection; a refusal recorded while closing is not reported.
    openFiles_.clear();
    filesError_.clear();
}

} // namespace tv::media
