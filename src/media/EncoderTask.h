#pragma once
// EncoderTask: one encoding job of TFFEncoder: its inputs (index 0 first),
// its output and the thread that runs it. The task thread opens the output,
// starts the inputs' reading threads, moves pictures through the graph and
// sound to the encoders until the graph ends, an input or the output fails,
// or stop() is called; then it drains the encoders, writes the trailer,
// closes the output and reports the end once.
//
// Two ways to move pictures:
// - on demand (no real-time picture input): the graph asks for the input it
//   waits for and the task waits for that input's next picture, so a file
//   is encoded as fast as it can be read;
// - on the task's own clock (any picture input is real-time): at every tick
//   each picture input gives the newest picture it has (a real-time input)
//   or its next one (any other), the last one again when nothing new came,
//   black before the first; all stamped with the tick. No input ever holds
//   a tick up. Ticks that come late (the machine was busy) are caught up at
//   once; beyond kMaxLateTicks they are given up and the clock goes on from
//   now, leaving a gap in the output's stamps.

#include "media/EncoderInput.h"
#include "media/EncoderOutput.h"
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tv::media {

class EncoderTask {
public:
    struct Events {
        std::chrono::milliseconds progressInterval{1000};
        std::function<void(int64_t frameNumber, int64_t bytesWritten)> progress;        // task thread
        std::function<void(bool finished, const std::string& error)> terminated;         // task thread, once
    };

    static constexpr std::chrono::milliseconds kInputWait{20};
    static constexpr int kMaxLateTicks = 25;

    explicit EncoderTask(int index) : index_(index) {}
    ~EncoderTask();

    int index() const { return index_; }
    std::vector<std::unique_ptr<EncoderInput>>& inputs() { return inputs_; }
    void setOutput(std::unique_ptr<EncoderOutput> output) { output_ = std::move(output); }
    bool hasOutput() const { return output_ != nullptr; }
    EncoderOutput* output() const { return output_.get(); }
    // Set by the owner; ends blocking opens and reads of URL inputs.
    const std::atomic<bool>* openAbort() const { return &hardAbort_; }

    bool start(Events events);
    // Asks the task to end: inputs stop, the output is finished properly.
    void stop();
    // Ends the task at once, interrupting a blocked output too.
    void abort();
    bool started() const { return thread_.joinable(); }
    bool ended() const { return ended_; }
    bool isTaskThread() const { return std::this_thread::get_id() == thread_.get_id(); }
    void join();

private:
    void run();
    std::string loop();
    std::string loopOnDemand(const std::vector<int>& audioInputs);
    std::string loopOnClock(const std::vector<int>& audioInputs, AVRational rate);
    // Feeds the sound that has arrived, without waiting; the number of
    // sound inputs that have not ended, or an error.
    Result<size_t> feedArrivedAudio(const std::vector<int>& audioInputs, std::vector<bool>& ended);
    void progressMade(std::chrono::steady_clock::time_point& last);
    void fail(const std::string& text);

    const int index_;
    std::vector<std::unique_ptr<EncoderInput>> inputs_;
    std::unique_ptr<EncoderOutput> output_;
    Events events_;
    std::thread thread_;
    std::chrono::steady_clock::time_point clockStart_;
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> inputAbort_{false};
    std::atomic<bool> hardAbort_{false};
    std::atomic<bool> ended_{false};
    std::mutex errorMutex_;
    std::string error_;
};

} // namespace tv::media
