#pragma once
// MonitorRequest: reading one HTTP/1.x request of the monitoring endpoint
// from the bytes a client has sent so far, defensively: the request line,
// the two headers the endpoint uses (Authorization and Content-Length) and
// a body of a stated length; nothing beyond fixed sizes is read, and
// anything malformed is a "bad request", never a guess. Pure functions; any
// thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace tv {

struct MonitorRequest {
    enum class Verdict {
        Incomplete,     // the header or the body has not ended yet: read more
        Complete,       // method, path and the rest below
        Bad,            // not an HTTP/1.x request, or a header that cannot be read
        TooLarge,       // the header does not end within the limit
        BodyTooLarge,   // Content-Length is over the body's limit
        LengthRequired, // a body without Content-Length (Transfer-Encoding)
    };
    Verdict verdict = Verdict::Incomplete;
    std::string method;          // "GET"
    std::string path;            // "/metrics": no query, no fragment, no scheme or host
    std::string authorization;   // the Authorization header's value, as sent
    std::string body;            // Content-Length bytes after the header
};

// `bytes`: everything the client sent so far; `maxBytes`: the longest
// request header accepted; `maxBodyBytes`: the longest body.
MonitorRequest parseMonitorRequest(std::string_view bytes, std::size_t maxBytes, std::size_t maxBodyBytes = 0);

// A whole response with Connection: close: status line, Content-Type,
// Content-Length, Cache-Control: no-store; the body left out for HEAD.
std::string monitorResponse(int status, std::string_view contentType, std::string_view body, bool headOnly,
                            std::string_view extraHeaders = {});

} // namespace tv
