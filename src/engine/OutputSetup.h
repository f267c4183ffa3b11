#pragma once
// OutputSetup: where one run's encoded stream goes. A network URL is handed
// to the encoder, which writes it itself. An "http://" URL is served by the
// built-in server: the encoder writes through the memory output (MAA) into
// the output sink, both on the output thread (OutputThread), which listens on
// the URL's port and records the stream in the ring.
//
// Owned by the engine, on its thread. Errors: the encoder's own text, or a
// port that cannot be listened on (portInUse() then holds the port text for
// the "Port ... is inuse!" report).

#include "platform/Result.h"
#include "httpserver/RecordingRing.h"
#include "media/TMemoryAccessAdapter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace tv {

class OutputThread;
class TFFEncoder;

class OutputSetup {
public:
    static constexpr const char* kHttpServerName = "Tilvaron";

    OutputSetup();
    ~OutputSetup();
    OutputSetup(const OutputSetup&) = delete;
    OutputSetup& operator=(const OutputSetup&) = delete;

    // url as the engine uses it (OutPutURL). On a port failure portInUse()
    // holds the port text and the error says why.
    Status apply(TFFEncoder& encoder, int task, const std::string& url, const std::string& options,
                 const RecordingRingOptions& ring);

    const std::optional<std::string>& portInUse() const { return portInUse_; }
    // The HTTP output (null for a network URL), for its counters and port.
    OutputThread* http() const { return http_.get(); }

    // Encoder calls waiting for the output fail at once from now on.
    void abort();

private:
    TMemoryAccessAdapter MAA;
    std::unique_ptr<OutputThread> http_;
    std::optional<std::string> portInUse_;
};

} // namespace tv
