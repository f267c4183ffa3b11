#pragma once
// OutputSetup: where one run's encoded stream goes: the first output (the
// profile's [Output]) and the further ones ([Output2], ...). A network URL is
// handed to the encoder, which writes it itself. An "http://" URL is served
// by the built-in server: the encoder writes through a memory output (MAA)
// into the output sink, both on the output thread (OutputThread), which
// listens on the URL's port and records the stream in the ring.
//
// An HLS output ("http://HOST:PORT/hls/index.m3u8") is served by the server
// of its port: the one of the HTTP output on that port when there is one,
// else a server of its own. Its muxer hands the playlist and the segments to
// an HlsWindow in memory, which the server reads.
//
// Every output has its counters (state, bytes, reconnects, last failure),
// which the encoder's destination threads keep and the engine and the monitor
// read. Outputs fail alone: the encoder closes a failed one and opens it
// again after a pause; the run goes on while any of them is alive.
//
// Owned by the engine, on its thread. Errors: the encoder's own text, or a
// port that cannot be listened on (for the first output portInUse() then
// holds the port text for the "Port ... is inuse!" report).

#include "platform/Result.h"
#include "httpserver/RecordingRing.h"
#include "media/OutputCounters.h"
#include "media/TMemoryAccessAdapter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tv {

class OutputThread;
struct OutputThreadOptions;
class TFFEncoder;
struct TOutputOptions;

class OutputSetup {
public:
    static constexpr const char* kHttpServerName = "Tilvaron";
    static constexpr const char* kNoRecording = "0";   // Recording=0: the HTTP output records nothing

    // One output as the monitor shows it: never its URL (which may carry a
    // stream key or a passphrase), only its number and scheme.
    struct Figures {
        int number = 1;              // 1: [Output], 2: [Output2], ...
        std::string scheme;          // "udp", "srt", "http", "file", ...
        media::OutputState state = media::OutputState::Opening;
        std::uint64_t bytes = 0;
        std::uint64_t reconnects = 0;
        std::string lastError;
        bool http = false;
        std::uint64_t httpClients = 0;
        std::uint64_t httpBytesSent = 0;
    };

    // Where the HTTP output `number` records, from its Recording key: ""
    // the ring in the recordings folder (output N's in its subfolder
    // "output<N>/"), "0" nowhere, anything else the ring's folder.
    static RecordingRingOptions recordingFor(const std::string& recording, const std::string& instance, int number);

    OutputSetup();
    ~OutputSetup();
    OutputSetup(const OutputSetup&) = delete;
    OutputSetup& operator=(const OutputSetup&) = delete;

    // The first output. url as the engine uses it (OutPutURL). On a port
    // failure portInUse() holds the port text and the error says why.
    Status apply(TFFEncoder& encoder, int task, const std::string& url, const std::string& options,
                 const RecordingRingOptions& ring);
    // A further output, numbered `number`, after apply. An HTTP output's
    // ring goes into `ring`. The error says why it cannot be added.
    Status add(TFFEncoder& encoder, int task, int number, const std::string& url, const std::string& options,
               const RecordingRingOptions& ring);

    const std::optional<std::string>& portInUse() const { return portInUse_; }
    // The first output's HTTP server (null for a network URL), for its
    // counters and port.
    OutputThread* http() const;

    // Any thread once the encoder runs (the list is fixed by then).
    std::vector<Figures> figures() const;
    // Some output is running, or listening for its caller.
    bool anyAlive() const;
    struct Failure {
        int number = 0;
        std::string scheme;
        std::uint64_t failures = 0;  // changes with every new failure
        bool alive = false;
        std::string reason;
    };
    std::vector<Failure> failures() const;

    // Encoder calls waiting for an output fail at once from now on.
    void abort();

private:
    struct Output;
    Status attach(TFFEncoder& encoder, int task, Output& out, const std::string& options,
                  const RecordingRingOptions& ring, bool first);
    Status attachHls(TFFEncoder& encoder, int task, Output& out, const TOutputOptions& options, bool first);
    // The built-in server an earlier output of this run listens with on
    // `port` (never for 0, any free port).
    std::shared_ptr<OutputThread> serverOn(int port) const;
    // A built-in server of its own for `url` (its host, port `portText`);
    // the first output's port that cannot be listened on is remembered.
    Result<std::shared_ptr<OutputThread>> startServer(OutputThreadOptions options, const std::string& url,
                                                      const std::string& portText, bool first);

    std::vector<std::unique_ptr<Output>> outputs_;
    std::optional<std::string> portInUse_;
};

} // namespace tv
