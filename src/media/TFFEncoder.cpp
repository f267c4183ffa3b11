/*
 * Implements the encoder component's calls over a list of EncoderTask objects. AddTask and
 * AddInput open an input of the kind named by the -f option; SetOutput and AddOutput attach parsed
 * output settings; Start gives each ready task its progress and termination callbacks; Stop,
 * Abort, InterruptOpen and Reset end or forget tasks. Each failure goes through failWith, which
 * stores the text under errorMutex_ and returns -1. tasksMutex_ guards the task list, and methods
 * that walk it take a snapshot through taskList and then act outside the lock. Events pass through
 * post, which guards queued calls with a weak pointer to alive_; the quiet_ flag mutes them.
 */
#include "media/TFFEncoder.h"

#include "media/EncoderFrameInput.h"
#include "media/EncoderOutput.h"
#include "media/EncoderOutputSettings.h"
#include "media/EncoderTask.h"
#include "media/OutputCounters.h"
#include "media/EncoderUrlInput.h"
#include "media/EncoderWaveInput.h"
#include "media/OptionText.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <thread>

namespace tv {

namespace {

// The -f values that pick an adapter input; any other value, or no -f at all, opens the name as a
// URL.
constexpr std::string_view kFrameInputFormat = "frameinput";
constexpr std::string_view kWaveInputFormat = "waveinput";

// False when no QCoreApplication exists.
bool onApplicationThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// Gives task t its output, writing to dest, from the options text of
// SetOutput. Errors: the options do not parse, or the output does not open.
Status attachOutput(media::EncoderTask& t, const TOutputOptions& options, media::EncoderOutput::Destination dest,
                    media::PreviewTap& preview)
{
    auto settings = media::EncoderOutputSettings::parse(options.Options);
    if (!settings)
        return fail("output options: " + settings.error());
    // The output is built over the inputs opened so far, so inputs added after SetOutput are not
    // part of it; the task keeps owning them.
    std::vector<media::EncoderInput*> inputs;
    for (auto& in : t.inputs())
        inputs.push_back(in.get());
    // The task's open-abort is handed on so that InterruptOpen or Abort can end a blocked output
    // open.
    auto out = media::EncoderOutput::create(inputs, settings.value(), std::move(dest), t.openAbort());
    if (!out)
        return fail(out.error());
    out.value()->setPreviewTap(&preview);
    t.setOutput(std::move(out.value()));
    return {};
}

// One more destination of task t's output.
Status addOutputTo(media::EncoderTask& t, const TOutputOptions& options, media::EncoderOutput::Destination dest)
{
    // AddOutput only extends an output that SetOutput already made, and only before the task runs.
    if (!t.output())
        return fail("AddOutput: task " + std::to_string(t.index()) + " has no output yet");
    if (t.started())
        return fail("AddOutput: task " + std::to_string(t.index()) + " has started");
    auto settings = media::EncoderOutputSettings::parse(options.Options);
    if (!settings)
        return fail("output options: " + settings.error());
    return t.output()->addOutput(settings.value(), std::move(dest));
}

} // namespace

TFFEncoder::TFFEncoder() = default;

TFFEncoder::~TFFEncoder()
{
    // quiet_ is set first so that tasks ending under abort raise no more handlers; the tasks are
    // aborted from a snapshot outside the lock and destroyed afterwards under it.
    quiet_ = true;
    for (auto* t : taskList())
        t->abort();
    std::lock_guard lock(tasksMutex_);
    tasks_.clear();
}

// Returning -1 lets callers write return failWith(...) as their own failure result.
int TFFEncoder::failWith(const std::string& text)
{
    std::lock_guard lock(errorMutex_);
    lastError_ = text;
    return -1;
}

std::string TFFEncoder::LastErrMsg() const
{
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

// The returned pointer outlives the lock because tasks leave the list only through Reset and
// destruction; push_back may move the vector but not the tasks themselves.
media::EncoderTask* TFFEncoder::task(int index)
{
    std::lock_guard lock(tasksMutex_);
    if (index < 0 || index >= static_cast<int>(tasks_.size()))
        return nullptr;
    return tasks_[index].get();
}

int TFFEncoder::AddTask(const std::string& fileName, const TInputOptions& options)
{
    int index;
    {
        std::lock_guard lock(tasksMutex_);
        // The index is the list size before the open; since only AddTask on the owner's thread
        // grows the list, push_back later puts the task at this index.
        index = static_cast<int>(tasks_.size());
    }
    // The task joins the list once its first input is open, so that Stop
    // from another thread (an open watchdog) never sees it half made.
    auto t = std::make_unique<media::EncoderTask>(index);
    {
        std::lock_guard lock(tasksMutex_);
        // opening_ lets InterruptOpen reach the task while its input is still opening and it is
        // not yet in the list.
        opening_ = t.get();
    }
    const int added = addInputTo(*t, fileName, options);
    std::lock_guard lock(tasksMutex_);
    // opening_ is cleared under the same lock as push_back, so InterruptOpen always finds the task
    // in one place or the other; on failure the task is destroyed only after this point.
    opening_ = nullptr;
    if (added < 0)
        return -1;
    tasks_.push_back(std::move(t));
    return index;
}

int TFFEncoder::AddInput(int taskIndex, const std::string& fileName, const TInputOptions& options)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t)
        return failWith("AddInput: no task " + std::to_string(taskIndex));
    return addInputTo(*t, fileName, options);
}

int TFFEncoder::addInputTo(media::EncoderTask& t, const std::string& fileName, const TInputOptions& options)
{
    const int taskIndex = t.index();
    if (t.started())
        return failWith("AddInput: task " + std::to_string(taskIndex) + " is already running");
    // When -f appears more than once, the loop keeps the last value.
    auto items = media::parseOptionText(options.Options, media::inputFlagNames());
    if (!items)
        return failWith("input options of '" + fileName + "': " + items.error());
    std::string format;
    for (const auto& o : items.value())
        if (o.name == "f")
            format = o.value;

    // The index this input will get in the task; the beforeFindStreamInfo callback captures it for
    // the handler.
    const int inputIndex = static_cast<int>(t.inputs().size());
    // Starts as a failure only because the variable needs a value; every branch below replaces it.
    Result<std::unique_ptr<media::EncoderInput>> input = fail("");
    if (format == kFrameInputFormat) {
        input = media::EncoderFrameInput::open(fileName, items.value());
    } else if (format == kWaveInputFormat) {
        input = media::EncoderWaveInput::open(fileName, items.value());
    } else {
        media::EncoderUrlInput::OpenSettings s;
        // ReadTimeout and KeepSources are read now, so changing them later affects only inputs
        // added afterwards.
        s.readTimeoutMs = ReadTimeout;
        s.abort = t.openAbort();
        s.recovery = KeepSources;
        if (OnBeforeFindStreamInfo)
            s.beforeFindStreamInfo = [this, taskIndex, inputIndex](AVFormatContext* ctx) {
                OnBeforeFindStreamInfo(this, taskIndex, inputIndex, ctx);
            };
        input = media::EncoderUrlInput::open(fileName, items.value(), s);
    }
    if (!input)
        return failWith(input.error());
    t.inputs().push_back(std::move(input.value()));
    return inputIndex;
}

int TFFEncoder::SetOutput(int taskIndex, const std::string& url, const TOutputOptions& options, Counters counters,
                          media::OutputFiles files)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t)
        return failWith("SetOutput: no task " + std::to_string(taskIndex));
    // A task takes SetOutput once, and never after it has started.
    if (t->started() || t->hasOutput())
        return failWith("SetOutput: task " + std::to_string(taskIndex) + " already has its output");
    if (url.empty())
        return failWith("SetOutput: no output URL");
    media::EncoderOutput::Destination dest;
    dest.url = url;
    dest.counters = std::move(counters);
    dest.files = std::move(files);
    if (auto attached = attachOutput(*t, options, dest, preview_); !attached)
        return failWith(attached.error());
    return 0;
}

int TFFEncoder::AddOutput(int taskIndex, const std::string& url, const TOutputOptions& options, Counters counters,
                          media::OutputFiles files)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t)
        return failWith("AddOutput: no task " + std::to_string(taskIndex));
    if (url.empty())
        return failWith("AddOutput: no output URL");
    media::EncoderOutput::Destination dest;
    dest.url = url;
    dest.counters = std::move(counters);
    dest.files = std::move(files);
    if (auto added = addOutputTo(*t, options, std::move(dest)); !added)
        return failWith(added.error());
    return 0;
}

int TFFEncoder::AddOutput(int taskIndex, TMemoryAccessAdapter* stream, void* privateData, const TOutputOptions& options,
                          Counters counters)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t)
        return failWith("AddOutput: no task " + std::to_string(taskIndex));
    if (!stream)
        return failWith("AddOutput: no output stream");
    media::EncoderOutput::Destination dest;
    dest.stream = stream;
    dest.privateData = privateData;
    dest.counters = std::move(counters);
    if (auto added = addOutputTo(*t, options, std::move(dest)); !added)
        return failWith(added.error());
    return 0;
}

int TFFEncoder::SetOutput(int taskIndex, TMemoryAccessAdapter* stream, void* privateData,
                          const TOutputOptions& options, Counters counters)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t)
        return failWith("SetOutput: no task " + std::to_string(taskIndex));
    if (!stream)
        return failWith("SetOutput: no output stream");
    if (t->started() || t->hasOutput())
        return failWith("SetOutput: task " + std::to_string(taskIndex) + " already has its output");
    media::EncoderOutput::Destination dest;
    dest.stream = stream;
    dest.privateData = privateData;
    dest.counters = std::move(counters);
    if (auto attached = attachOutput(*t, options, dest, preview_); !attached)
        return failWith(attached.error());
    return 0;
}

void TFFEncoder::post(std::function<void()> call)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (TriggerEventInMainThread && app) {
        // The event may arrive after the encoder is gone: it then does nothing.
        std::weak_ptr<int> alive = alive_;
        QMetaObject::invokeMethod(
            app,
            [alive, call = std::move(call)] {
                if (alive.lock())
                    call();
            },
            Qt::QueuedConnection);
    } else {
        // Without the flag or an application object, the handler runs on the calling thread, which
        // is the task's own thread.
        call();
    }
}

bool TFFEncoder::Start(int /*threadCount*/)
{
    bool any = false;
    for (auto* t : taskList()) {
        // Running tasks and tasks without an output are skipped, so Start may be called again for
        // tasks added later.
        if (t->started() || !t->hasOutput())
            continue;
        media::EncoderTask::Events ev;
        // A ProgressInterval of zero or less becomes 1 ms.
        ev.progressInterval = std::chrono::milliseconds(ProgressInterval > 0 ? ProgressInterval : 1);
        const int index = t->index();
        ev.progress = [this, index](int64_t frames, int64_t bytes) {
            if (quiet_ || !OnProgress)
                return;
            TProgressInfo info;
            info.TaskIndex = index;
            info.FrameNumber = frames;
            info.BytesWritten = bytes;
            // OnProgress is checked again inside the queued call because it may have been cleared
            // before the call runs.
            post([this, info] { if (OnProgress) OnProgress(this, info); });
        };
        ev.terminated = [this, index](bool finished, const std::string& error) {
            // The error is stored for LastErrMsg even when events are muted.
            if (!error.empty())
                failWith(error);
            if (quiet_ || !OnTerminate)
                return;
            TTerminateInfo info;
            info.TaskIndex = index;
            info.Finished = finished;
            // Exception is always the opposite of Finished.
            info.Exception = !finished;
            info.ErrorMessage = error;
            post([this, info] { if (OnTerminate) OnTerminate(this, info); });
        };
        // start() is called before the || so every task is started, even after an earlier one has
        // succeeded.
        any = t->start(std::move(ev)) || any;
    }
    if (!any)
        failWith("Start: no task with an output to start");
    return any;
}

std::vector<media::EncoderTask*> TFFEncoder::taskList() const
{
    std::lock_guard lock(tasksMutex_);
    std::vector<media::EncoderTask*> list;
    for (const auto& t : tasks_)
        list.push_back(t.get());
    return list;
}

void TFFEncoder::Stop(bool wait)
{
    const auto list = taskList();
    // Every task is asked to stop before any is joined, so they all drain at the same time.
    for (auto* t : list)
        if (t->started())
            t->stop();
    if (!wait)
        return;
    for (auto* t : list) {
        // A task whose own thread is calling Stop is not joined, because a thread cannot join
        // itself.
        if (!t->started() || t->isTaskThread())
            continue;
        // A memory output hands its writes to the application thread; keep
        // serving them while the task drains.
        while (onApplicationThread() && !t->ended()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        t->join();
    }
}

void TFFEncoder::InterruptOpen()
{
    // The lock is held while aborting, so AddTask cannot destroy the opening task in the meantime.
    std::lock_guard lock(tasksMutex_);
    if (opening_)
        opening_->abort();
    for (auto& t : tasks_)
        if (!t->started())
            t->abort();
}

void TFFEncoder::Abort()
{
    // quiet_ is set before the aborts so that events of the ending tasks are dropped; every task
    // is aborted first, then all are joined.
    quiet_ = true;
    const auto list = taskList();
    for (auto* t : list)
        t->abort();
    for (auto* t : list)
        t->join();
}

TFFEncoder::PictureSize TFFEncoder::InputPictureSize(int taskIndex, int inputIndex)
{
    media::EncoderTask* t = task(taskIndex);
    if (!t || inputIndex < 0 || inputIndex >= static_cast<int>(t->inputs().size()))
        return {};
    const media::VideoFormat* v = t->inputs()[inputIndex]->video();
    return v ? PictureSize{v->width, v->height} : PictureSize{};
}

void TFFEncoder::Reset()
{
    // After Abort and clearing the list, the new alive_ expires every queued event and quiet_ lets
    // new tasks raise events again.
    Abort();
    {
        std::lock_guard lock(tasksMutex_);
        tasks_.clear();
    }
    alive_ = std::make_shared<int>(0);
    quiet_ = false;
    std::lock_guard lock(errorMutex_);
    lastError_.clear();
}

bool TFFEncoder::Working() const
{
    for (const auto* t : taskList())
        if (t->started() && !t->ended())
            return true;
    return false;
}

} // namespace tv
