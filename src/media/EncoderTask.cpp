/*
 * Runs one encoding task on its own thread. start launches run, which calls loop: loop opens the
 * output, tells each input which of its streams to deliver, starts every input, and then drives
 * either loopOnDemand or loopOnClock. When the loop returns, run stops the inputs, finishes and
 * closes the output, and calls terminated once. The owner's thread and the input threads share the
 * atomics stopRequested_, inputAbort_ and hardAbort_. Errors raised on input threads reach error_
 * through fail under errorMutex_, where the first error wins.
 */
#include "media/EncoderTask.h"

#include "common/FrameTicks.h"
#include "platform/ThreadName.h"

extern "C" {
#include <libavutil/imgutils.h>
}

#include <algorithm>

namespace tv::media {

// abort sets all three flags so that the loop and the inputs return, and join waits for the
// thread. The inputs are stopped again here so that a task that never started still stops them.
EncoderTask::~EncoderTask()
{
    abort();
    join();
    for (auto& in : inputs_)
        in->stop();
}

bool EncoderTask::start(Events events)
{
    // A second start and a task without an output are refused. events_ is assigned before the
    // thread exists because the thread reads it without a lock.
    if (thread_.joinable() || !output_)
        return false;
    events_ = std::move(events);
    thread_ = std::thread([this] {
        // The thread name carries the index, e.g. "tv-encode3".
        platform::setCurrentThreadName(("tv-encode" + std::to_string(index_)).c_str());
        run();
    });
    return true;
}

// Only the loop sees this; run stops the inputs and finishes the output after the loop returns.
void EncoderTask::stop() { stopRequested_ = true; }

// inputAbort_ is what the inputs receive as run.abort, and hardAbort_ is what openAbort() hands
// out for blocking URL opens and reads.
void EncoderTask::abort()
{
    stopRequested_ = true;
    inputAbort_ = true;
    hardAbort_ = true;
}

void EncoderTask::join()
{
    // Joining from the task thread itself would wait forever, so join is skipped there.
    if (thread_.joinable() && !isTaskThread())
        thread_.join();
}

// Only the first error is kept. Setting stopRequested_ makes either loop leave at its next check.
void EncoderTask::fail(const std::string& text)
{
    {
        std::lock_guard lock(errorMutex_);
        if (error_.empty())
            error_ = text;
    }
    stopRequested_ = true;
}

void EncoderTask::run()
{
    // The loop's own error takes precedence over error_, and both take precedence over an error
    // from finish.
    std::string error = loop();
    // Inputs end first so that no handler runs after the task has ended.
    inputAbort_ = true;
    for (auto& in : inputs_)
        in->stop();
    {
        std::lock_guard lock(errorMutex_);
        if (error.empty())
            error = error_;
    }
    if (auto st = output_->finish(); !st && error.empty())
        error = st.error();
    output_->close();
    // ended_ is set before terminated runs, so a handler that calls ended() sees true.
    ended_ = true;
    if (events_.terminated)
        events_.terminated(error.empty(), error);
}

namespace {

// The rate of the clock: the first real-time picture input's, or the
// output's.
AVRational clockRate(const std::vector<std::unique_ptr<EncoderInput>>& inputs, const std::vector<int>& videoInputs,
                     AVRational outputRate)
{
    // Walks the picture inputs in videoInputs order and takes the first real-time one with a known
    // rate. Otherwise it uses the output's -r, and when -r is unset ({0,0}) it uses 25 frames per
    // second.
    for (int k : videoInputs)
        if (inputs[k]->realTime() && inputs[k]->video() && inputs[k]->video()->frameRate.num > 0)
            return inputs[k]->video()->frameRate;
    return outputRate.num > 0 && outputRate.den > 0 ? outputRate : AVRational{25, 1};
}

// A black picture of `f`, shown by an input that has none yet.
av::FramePtr blackPicture(const VideoFormat& f)
{
    // Returns null on any allocation failure; loopOnClock reports that as "out of memory".
    av::FramePtr frame = av::makeFrame();
    if (!frame)
        return nullptr;
    frame->format = f.pixFmt;
    frame->width = f.width;
    frame->height = f.height;
    if (av_frame_get_buffer(frame.get(), 0) < 0)
        return nullptr;
    // av_image_fill_black takes ptrdiff_t line sizes, so the frame's int line sizes are widened
    // into a local array. The fill uses limited-range black.
    ptrdiff_t lines[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], frame->linesize[3]};
    av_image_fill_black(frame->data, lines, f.pixFmt, AVCOL_RANGE_MPEG, f.width, f.height);
    return frame;
}

} // namespace

std::string EncoderTask::loop()
{
    // An output that fails to open ends the task before any input has started.
    if (auto st = output_->open(); !st)
        return st.error();

    InputRun run;
    // Real-time inputs read on whole frame ticks of the monotonic clock.
    run.start = frameticks::nextRead(std::chrono::steady_clock::now());
    run.abort = &inputAbort_;
    run.fail = [this](const std::string& text) { fail(text); };
    const std::vector<int>& videoInputs = output_->videoInputs();
    // A single real-time picture input is enough to put the whole task on the clock.
    bool onClock = false;
    for (int k : videoInputs)
        onClock = onClock || inputs_[k]->realTime();
    // On the clock, inputs that read at a tick get no picture queue, because loopOnClock calls
    // readAtTick on them; every other picture input delivers through its queue.
    for (int k : videoInputs)
        if (!(onClock && inputs_[k]->readsAtTick()))
            inputs_[k]->useVideo();
    const std::vector<int> audioInputs = output_->audioInputs();
    for (int k : audioInputs)
        inputs_[k]->useAudio();
    // Every input is started, including inputs that feed neither list.
    for (auto& in : inputs_)
        in->start(run);
    // The clock's tick 0 is the same instant the inputs were given as their start.
    clockStart_ = run.start;

    std::string error = onClock ? loopOnClock(audioInputs, clockRate(inputs_, videoInputs, output_->frameRate()))
                                : loopOnDemand(audioInputs);
    if (!error.empty())
        return error;
    // Reached when the loop returned no error of its own; any error an input reported through fail
    // meanwhile becomes the result.
    std::lock_guard lock(errorMutex_);
    return error_;
}

// Each pop uses a zero timeout. Item feeds the encoder and Timeout means nothing more for now. Any
// other result (End or Stopped) marks the input ended, so it is never polled again. For example,
// with two sound inputs of which one has ended, the result is 1.
Result<size_t> EncoderTask::feedArrivedAudio(const std::vector<int>& audioInputs, std::vector<bool>& ended)
{
    size_t open = 0;
    av::FramePtr frame;
    for (int k : audioInputs) {
        if (ended[k])
            continue;
        EncoderFrameQueue* q = inputs_[k]->audioQueue();
        // At most a queue's worth per round, so that a source faster than
        // real time cannot starve the pictures or a stop request.
        for (size_t n = 0; n < EncoderInput::kAudioQueueFrames && !stopRequested_; ++n) {
            auto got = q->pop(frame, std::chrono::milliseconds(0));
            if (got == EncoderFrameQueue::Pop::Item) {
                if (auto st = output_->feedAudio(k, frame.get()); !st)
                    return tv::fail(st.error());
                frame.reset();
                continue;
            }
            if (got != EncoderFrameQueue::Pop::Timeout)
                ended[k] = true;
            break;
        }
        if (!ended[k])
            ++open;
    }
    return open;
}

void EncoderTask::progressMade(std::chrono::steady_clock::time_point& last)
{
    const auto now = std::chrono::steady_clock::now();
    // lastProgress starts at the loop's start, so the first report comes one interval in, and at
    // most one report is made per interval.
    if (events_.progress && now - last >= events_.progressInterval) {
        last = now;
        events_.progress(output_->framesEncoded(), output_->bytesWritten());
    }
}

std::string EncoderTask::loopOnDemand(const std::vector<int>& audioInputs)
{
    std::vector<bool> videoEnded(inputs_.size(), false);
    std::vector<bool> audioEnded(inputs_.size(), false);
    auto lastProgress = std::chrono::steady_clock::now();
    av::FramePtr frame;
    while (!stopRequested_) {
        // Sound first: whatever has arrived, without waiting.
        auto audioOpen = feedArrivedAudio(audioInputs, audioEnded);
        if (!audioOpen)
            return audioOpen.error();

        // Without pictures the loop only moves sound, and it ends once every sound input has
        // ended. With an empty audioInputs list it ends at once.
        if (!output_->hasVideo()) {
            if (audioOpen.value() == 0)
                break;
            std::this_thread::sleep_for(kInputWait);
            continue;
        }

        // End ends the task, and Encoded means a picture was produced, so the loop pulls again.
        // Any other result leaves in need the index of the input the graph waits for.
        int need = -1;
        auto pulled = output_->pullVideo(need);
        if (!pulled)
            return pulled.error();
        if (pulled.value() == EncoderOutput::Pull::End)
            break;
        if (pulled.value() == EncoderOutput::Pull::Encoded) {
            progressMade(lastProgress);
            continue;
        }
        if (videoEnded[need]) {
            // The graph asks an ended input again: it has been told.
            std::this_thread::sleep_for(kInputWait);
            continue;
        }
        // Waits at most kInputWait, so a Timeout comes back round to feed sound and check
        // stopRequested_.
        auto got = inputs_[need]->videoQueue()->pop(frame, kInputWait);
        if (got == EncoderFrameQueue::Pop::Item) {
            if (auto st = output_->feedVideo(need, frame.get()); !st)
                return st.error();
            frame.reset();
        } else if (got == EncoderFrameQueue::Pop::End) {
            // The input is marked ended and the graph gets the null frame once; later requests for
            // it take the branch above.
            videoEnded[need] = true;
            if (auto st = output_->feedVideo(need, nullptr); !st)
                return st.error();
        } else if (got == EncoderFrameQueue::Pop::Stopped) {
            // A stopped queue ends the loop without an error.
            break;
        }
    }
    return {};
}

std::string EncoderTask::loopOnClock(const std::vector<int>& audioInputs, AVRational rate)
{
    using Clock = std::chrono::steady_clock;
    // One tick in microseconds, rounded to the nearest: 25/1 gives 40000, and 30000/1001 gives
    // 33367.
    const auto period = std::chrono::microseconds(av_rescale(1000000, rate.den, rate.num));
    const std::vector<int>& videoInputs = output_->videoInputs();
    std::vector<av::FramePtr> shown(inputs_.size());
    std::vector<bool> videoEnded(inputs_.size(), false);
    std::vector<bool> audioEnded(inputs_.size(), false);
    auto lastProgress = Clock::now();
    int64_t tick = 0;
    av::FramePtr frame;
    while (!stopRequested_) {
        // Until the tick is due, the sound that arrives goes on.
        const auto due = clockStart_ + tick * period;
        for (;;) {
            auto audioOpen = feedArrivedAudio(audioInputs, audioEnded);
            if (!audioOpen)
                return audioOpen.error();
            const auto now = Clock::now();
            if (now >= due || stopRequested_)
                break;
            std::this_thread::sleep_for(std::min<Clock::duration>(due - now, kInputWait));
        }
        if (stopRequested_)
            break;

        for (int k : videoInputs) {
            if (videoEnded[k])
                continue;
            EncoderInput& in = *inputs_[k];
            const AVRational tb = in.video()->timeBase;
            // The tick's time in the input's time base: tick 3 at 40000 µs is 120000 µs, which is
            // 10800 in a 1/90000 time base.
            const int64_t pts = av_rescale_q(tick * period.count(), AVRational{1, 1000000}, tb);
            if (in.readsAtTick()) {
                auto picture = in.readAtTick(pts);
                if (!picture)
                    return picture.error();
                shown[k] = std::move(picture.value());
            } else {
                // A real-time input's newest picture; any other input's next.
                bool ended = false;
                // A real-time input's queue is drained, and the newest picture stays in shown[k];
                // any other input gives one picture. A Timeout leaves the previous picture in
                // place, and End or Stopped count as ended.
                for (;;) {
                    auto got = in.videoQueue()->pop(frame, std::chrono::milliseconds(0));
                    if (got == EncoderFrameQueue::Pop::Item) {
                        shown[k] = std::move(frame);
                        if (!in.realTime())
                            break;
                        continue;
                    }
                    ended = got == EncoderFrameQueue::Pop::End || got == EncoderFrameQueue::Pop::Stopped;
                    break;
                }
                // An input that ended without ever giving a picture gets the end signal and no
                // picture, and is skipped on later ticks.
                if (ended && !shown[k]) {
                    // Nothing ever came: the graph is told the input has ended.
                    videoEnded[k] = true;
                    if (auto st = output_->feedVideo(k, nullptr); !st)
                        return st.error();
                    continue;
                }
                if (ended) {
                    // An input that ended ends the graph, as on demand, after
                    // its last picture.
                    videoEnded[k] = true;
                }
            }
            // Before any picture has arrived, the input shows black in its own format.
            if (!shown[k]) {
                shown[k] = blackPicture(*in.video());
                if (!shown[k])
                    return "out of memory";
            }
            // A new reference is fed so that shown[k] keeps its picture, with its own pts, for the
            // next tick.
            av::FramePtr copy = av::refFrame(shown[k].get());
            if (!copy)
                return "out of memory";
            copy->pts = pts;
            if (auto st = output_->feedVideo(k, copy.get()); !st)
                return st.error();
            // An input that ended here gets its last picture stamped with this tick and then the
            // end signal.
            if (videoEnded[k])
                if (auto st = output_->feedVideo(k, nullptr); !st)
                    return st.error();
        }

        // Pulls until the graph wants input. End means the graph is finished, which returns no
        // error.
        for (;;) {
            int need = -1;
            auto pulled = output_->pullVideo(need);
            if (!pulled)
                return pulled.error();
            if (pulled.value() == EncoderOutput::Pull::End)
                return {};
            if (pulled.value() != EncoderOutput::Pull::Encoded)
                break;
            progressMade(lastProgress);
        }

        // After ++tick, a tick that is due in the past is taken on the next round without waiting,
        // which catches up small delays. At 40 ms per tick and kMaxLateTicks of 25, only lateness
        // beyond 1 s skips ticks: 1.5 s late adds 37 ticks, which lands within one period of now.
        ++tick;
        // Far behind (the machine was busy): the clock goes on from now.
        const auto late = Clock::now() - (clockStart_ + tick * period);
        if (late > kMaxLateTicks * period)
            tick += late / period;
    }
    return {};
}

} // namespace tv::media
