#pragma once
// MonitorRequest: reading one HTTP/1.x request of the monitoring endpoint
// from the bytes a client has sent so far, defensively: only the request
// line is looked at, headers are skipped, nothing beyond a fixed size is
// read, and anything malformed is a "bad request", never a guess. Pure
// functions; any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

struct MonitorRequest {
    enum class Verdict {
        Incomplete,  // the header has not ended yet: read more
        Complete,    // method and path below
        Bad,         // not an HTTP/1.x request line
        TooLarge,    // the header does not end within the limit
    };
    Verdict verdict = Verdict::Incomplete;
    std::string method;   // "GET"
    std::string path;     // "/metrics": no query, no fragment, no scheme or host
};

// `bytes`: everything the client sent so far; `maxBytes`: the longest
// request header accepted.
MonitorRequest parseMonitorRequest(std::string_view bytes, std::size_t maxBytes);

// A whole response with Connection: close: status line, Content-Type,
// Content-Length, Cache-Control: no-store; the body left out for HEAD.
std::string monitorResponse(int status, std::string_view contentType, std::string_view body, bool headOnly,
                            std::string_view extraHeaders = {});

} // namespace tv
