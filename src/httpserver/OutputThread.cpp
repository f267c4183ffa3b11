/*
 * Runs the HTTP stream server and its output sink on a dedicated Qt thread. start() creates the
 * thread and an anchor object that lives on it, then builds the server and sink there through a
 * blocking cross-thread call. Later work goes through call(), which runs code next to the anchor
 * using gate_; abort() makes waiting calls give up. The destructor aborts first, then tears down
 * the sink and server on their own thread before stopping the loop.
 */
#include "httpserver/OutputThread.h"

#include "httpserver/OutputSink.h"
#include "platform/ThreadName.h"

#include <QObject>
#include <QThread>

namespace tv {

namespace {
constexpr const char* kThreadName = "tv-output";
}

Result<std::unique_ptr<OutputThread>> OutputThread::start(OutputThreadOptions options)
{
    std::unique_ptr<OutputThread> self(new OutputThread);
    self->thread_ = std::make_unique<QThread>();
    self->thread_->setObjectName(QString::fromLatin1(kThreadName));
    self->anchor_ = std::make_unique<QObject>();
    // Moving the anchor before start() means that from the first loop turn, every call queued
    // against it runs on the new thread.
    self->anchor_->moveToThread(self->thread_.get());
    self->thread_->start();

    // Server and sink are made on the output thread, so that their sockets,
    // notifiers and queued calls belong to its event loop.
    OutputThread* raw = self.get();
    std::string error;
    const bool made = CallGate().call(
        self->anchor_.get(),
        [raw, &options, &error] {
            platform::setCurrentThreadName(kThreadName);
            // If listening fails, the server's error is copied out so that start() can return it
            // to the caller.
            auto server = THttpStreamer::create(options.host, options.port, options.name, options.http);
            if (!server) {
                error = server.error();
                return false;
            }
            raw->server_ = std::move(server.value());
            raw->port_ = raw->server_->port();
            raw->stream_ = options.stream;
            // An HLS-only server turns stream serving off and creates its sink with recording
            // disabled. serveStream() can replace that sink later.
            if (!options.stream) {
                (void)raw->server_->serveStream(false);
                options.ring.enabled = false;
            }
            raw->sink_ = std::make_unique<OutputSink>(raw->server_.get(), options.ring);
            return true;
        },
        false);
    // Stops the loop that was already started, so a failed start leaves no running thread behind.
    if (!made) {
        self->thread_->quit();
        self->thread_->wait();
        self->anchor_.reset();
        // An empty error means the lambda never set one, so the generic message is used instead.
        return fail(error.empty() ? "the output thread did not start" : error);
    }
    return self;
}

QObject* OutputThread::context() const
{
    return anchor_.get();
}

Status OutputThread::serveHls(const std::string& playlistPath, std::shared_ptr<const HlsWindow> window)
{
    // This message stands when the call returns false without the lambda running, for example
    // after abort().
    std::string error = "the output thread has ended";
    const bool served = call([&] {
        auto st = server_->serveHls(playlistPath, std::move(window));
        error = st ? std::string() : st.error();
        return bool(st);
    });
    return served ? Status{} : fail(error);
}

Status OutputThread::serveStream(RecordingRingOptions ring)
{
    std::string error = "the output thread has ended";
    const bool served = call([&] {
        auto st = server_->serveStream(true);
        error = st ? std::string() : st.error();
        if (st)
            sink_ = std::make_unique<OutputSink>(server_.get(), std::move(ring));
        return bool(st);
    });
    if (!served)
        return fail(error);
    // Set only after the call succeeds, so servesStream() never reports a stream whose server
    // refused it.
    stream_ = true;
    return {};
}

void OutputThread::abort()
{
    if (sink_)
        sink_->abort();
    gate_.abort();
}

OutputThread::~OutputThread()
{
    // Aborting first releases any encoder call still waiting, so the teardown below is not held up
    // behind it.
    abort();
    if (thread_ && thread_->isRunning() && server_) {
        // The sink and the server end on their own thread.
        CallGate().call(
            anchor_.get(),
            [this] {
                sink_.reset();
                server_->RemoveAllClients();
                server_.reset();
                return true;
            },
            false);
    }
    if (thread_) {
        thread_->quit();
        thread_->wait();
    }
    // The anchor is released only after the thread has been waited on, so no queued call can still
    // target it.
    anchor_.reset();
}

} // namespace tv
