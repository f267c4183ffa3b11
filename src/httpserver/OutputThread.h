#pragma once
// OutputThread: the thread that serves the built-in HTTP output
// ("tv-output"). Its own Qt event loop runs the stream server (listening
// socket and clients) and the output sink; the encoder's output thread hands
// each call of the memory output to it and waits there, never for the main
// thread, so a busy window cannot hold up the stream. The sink's recording
// runs on a thread of its own below it.
//
// Created and destroyed by the engine on its own thread; the Qt application
// object must exist. Destruction releases a waiting encoder call, closes
// every client and ends both threads. The counters may be read from any
// thread.

#include "platform/Result.h"
#include "common/ThreadCall.h"
#include "httpserver/RecordingRing.h"
#include "httpserver/THttpStreamer.h"

#include <QObject>

#include <cstdint>
#include <memory>
#include <string>

class QThread;

namespace tv {

class OutputSink;

struct OutputThreadOptions {
    std::string host;                 // the address to listen on (empty: every address)
    std::uint16_t port = 0;           // 0: any free port
    std::string name = "Tilvaron";    // the name in the " play " / " stop " entries
    RecordingRingOptions ring;
    HttpStreamerOptions http;
    bool stream = true;               // false: only HLS outputs (serveHls) are served here
};

class OutputThread {
public:
    // Starts the thread and listens; the error says why listening failed.
    static Result<std::unique_ptr<OutputThread>> start(OutputThreadOptions options);
    ~OutputThread();

    OutputThread(const OutputThread&) = delete;
    OutputThread& operator=(const OutputThread&) = delete;

    // The sink: its encoder* entry points are for the encoder's thread.
    OutputSink& sink() { return *sink_; }
    std::uint16_t port() const { return port_; }
    std::size_t clientCount() const { return server_->connectedClients(); }
    std::uint64_t bytesSent() const { return server_->bytesSent(); }

    // Runs fn on the output thread and waits for its result (checks, and
    // what must happen there in order with the stream).
    template <typename Fn>
    auto call(Fn fn) -> decltype(fn())
    {
        using R = decltype(fn());
        if constexpr (std::is_void_v<R>) {
            gate_.call(context(), [&] { fn(); return true; }, false);
        } else {
            return gate_.call(context(), [&] { return fn(); }, R{});
        }
    }

    // Serves an HLS output's files too (see THttpStreamer::serveHls).
    Status serveHls(const std::string& playlistPath, std::shared_ptr<const HlsWindow> window);
    // A server started for HLS only serves the stream from now on, recorded
    // in `ring`; before the encoder starts.
    Status serveStream(RecordingRingOptions ring);
    bool servesStream() const { return stream_; }

    // Encoder calls waiting for the output thread fail at once from now on.
    void abort();

private:
    OutputThread() = default;
    QObject* context() const;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> anchor_;   // lives on the output thread: where calls run
    std::unique_ptr<THttpStreamer> server_;
    std::unique_ptr<OutputSink> sink_;
    std::uint16_t port_ = 0;
    bool stream_ = true;
    CallGate gate_;
};

} // namespace tv
