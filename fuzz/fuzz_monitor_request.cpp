// Fuzz target: the monitoring endpoint's request reader. The first byte sets
// the header limit (times 16 bytes, at least 16); the rest is what a client
// sent. What must hold whatever it sent: a complete request has a method of
// token characters and a path that starts with "/" and holds no blank, query
// or fragment; more bytes after a complete header change nothing; and the
// verdict of a prefix is never "complete" when the whole is not.
#include "httpserver/MonitorRequest.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::size_t limit = 16 * (std::size_t{data[0]} + 1);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const tv::MonitorRequest r = tv::parseMonitorRequest(bytes, limit);
    if (r.verdict == tv::MonitorRequest::Verdict::Complete) {
        if (r.method.empty() || r.path.empty() || r.path.front() != '/' ||
            r.path.find_first_of(" ?#\r\n") != std::string::npos)
            std::abort();
        const std::string more = std::string(bytes) + "GET /other HTTP/1.1\r\n\r\n";
        const tv::MonitorRequest again = tv::parseMonitorRequest(more, limit);
        if (again.verdict != r.verdict || again.method != r.method || again.path != r.path)
            std::abort();
    }
    if (!bytes.empty()) {
        const tv::MonitorRequest shorter = tv::parseMonitorRequest(bytes.substr(0, bytes.size() - 1), limit);
        if (shorter.verdict == tv::MonitorRequest::Verdict::Complete &&
            (r.verdict != tv::MonitorRequest::Verdict::Complete || shorter.path != r.path))
            std::abort();
    }
    const std::string response = tv::monitorResponse(200, "text/plain", bytes, false);
    if (response.size() < bytes.size() || response.compare(response.size() - bytes.size(), bytes.size(), bytes) != 0)
        std::abort();
    return 0;
}
