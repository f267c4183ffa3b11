// Requests of the monitoring endpoint, read as they arrive (in pieces): the
// request line, the two header fields the endpoint uses and a bounded body;
// and the answers' form.

#include "httpserver/MonitorRequest.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using V = MonitorRequest::Verdict;

TEST(HttpserverMonitorRequest, RequestLines)
{
    // An empty method and path mean the verdict is not Complete.
    struct Case {
        std::string bytes;
        V verdict;
        const char* method;
        const char* path;
    };
    // An absolute-form URI is cut down to its path, or "/" if it has none; the query and fragment
    // are dropped; a bare LF ends lines as CRLF does. The two TooLarge cases run past 256 bytes
    // before the head ends.
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\nAccept: */*\r\n\r\n", V::Complete, "GET", "/metrics"},
        {"HEAD /status?pretty=1#top HTTP/1.0\r\n\r\n", V::Complete, "HEAD", "/status"},
        {"GET http://127.0.0.1:9108/metrics HTTP/1.1\r\n\r\n", V::Complete, "GET", "/metrics"},
        {"GET http://127.0.0.1:9108 HTTP/1.1\r\n\r\n", V::Complete, "GET", "/"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", V::Complete, "POST", "/metrics"},
        {"GET /metrics HTTP/1.1\n\n", V::Complete, "GET", "/metrics"},
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n", V::Incomplete, "", ""},
        {"GET /metrics", V::Incomplete, "", ""},
        {"GET metrics HTTP/1.1\r\n\r\n", V::Bad, "", ""},
        {"GET /metrics\r\n\r\n", V::Bad, "", ""},
        {"GET  /metrics HTTP/1.1\r\n\r\n", V::Bad, "", ""},
        {"GET /metrics HTTP/2.0\r\n\r\n", V::Bad, "", ""},
        {"GET /met rics HTTP/1.1\r\n\r\n", V::Bad, "", ""},
        {"G(T /metrics HTTP/1.1\r\n\r\n", V::Bad, "", ""},
        {std::string("GET /\x01 HTTP/1.1\r\n\r\n"), V::Bad, "", ""},
        {"\r\n\r\n", V::Bad, "", ""},
        {"GET /" + std::string(200, 'a') + " HTTP/1.1\r\n" + std::string(100, 'b'), V::TooLarge, "", ""},
        {"GET / HTTP/1.1\r\nX: " + std::string(300, 'c') + "\r\n\r\n", V::TooLarge, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 60));
        // 256 is the head limit that the two TooLarge cases exceed.
        const MonitorRequest r = parseMonitorRequest(c.bytes, 256);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        // Fed a byte at a time, every prefix is incomplete until the whole is there.
        if (c.verdict == V::Complete) {
            // n runs from the empty string up to one byte short of the whole, so every proper
            // prefix is checked.
            for (std::size_t n = 0; n + 1 < c.bytes.size(); ++n) {
                const V early = parseMonitorRequest(std::string_view(c.bytes).substr(0, n), 256).verdict;
                ASSERT_TRUE(early == V::Incomplete) << "after " << n << " bytes";
            }
        }
    }
}

TEST(HttpserverMonitorRequest, HeadersAndBody)
{
    struct Case {
        std::string bytes;
        V verdict;
        const char* authorization;
        const char* body;
    };
    // Header names match in any case. The Authorization value loses outer whitespace but keeps
    // inner spaces. Repeated equal Content-Lengths are accepted, differing ones or a repeated
    // Authorization are Bad, and chunked bodies get LengthRequired.
    const Case cases[] = {
        {"POST /api/pin HTTP/1.1\r\nAuthorization: Bearer abc\r\nContent-Length: 7\r\n\r\n{\"a\":1}", V::Complete,
         "Bearer abc", "{\"a\":1}"},
        {"POST /api/pin HTTP/1.1\r\nauthorization:   Bearer  x y \r\ncontent-length:2\r\n\r\n{}", V::Complete,
         "Bearer  x y", "{}"},
        {"POST /api/stop HTTP/1.1\r\nHost: x\r\n\r\n", V::Complete, "", ""},
        {"POST /api/stop HTTP/1.1\nContent-Length: 2\n\n{}", V::Complete, "", "{}"},
        // Whatever follows the stated length is not part of the body.
        {"POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}extra", V::Complete, "", "{}"},
        {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n{}", V::Complete, "", "{}"},
        {"POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n{}", V::Incomplete, "", ""},
        {"POST /a HTTP/1.1\r\nContent-Length: 65\r\n\r\n", V::BodyTooLarge, "", ""},
        {"POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", V::Bad, "", ""},
        {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", V::Bad, "", ""},
        {"POST /a HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}", V::Bad, "", ""},
        {"POST /a HTTP/1.1\r\nAuthorization: a\r\nAuthorization: b\r\n\r\n", V::Bad, "", ""},
        {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", V::LengthRequired, "", ""},
        {"GET / HTTP/1.1\r\nno colon\r\n\r\n", V::Bad, "", ""},
        {"GET / HTTP/1.1\r\nX: a\r\n folded\r\n\r\n", V::Bad, "", ""},
        {"GET / HTTP/1.1\r\nBad Name: a\r\n\r\n", V::Bad, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 70));
        // The third argument caps the body: a Content-Length of 65 against 64 gives BodyTooLarge.
        const MonitorRequest r = parseMonitorRequest(c.bytes, 256, 64);
        EXPECT_EQ(r.verdict, c.verdict);
        EXPECT_EQ(r.authorization, c.authorization);
        EXPECT_EQ(r.body, c.body);
        if (c.verdict == V::Complete) {
            // The "extra" case is skipped, because its prefixes that already hold "{}" are
            // Complete; the condition does not change within a case, so for it the loop runs zero
            // times.
            for (std::size_t n = 0; n + 1 < c.bytes.size() && c.bytes.find("extra") == std::string::npos; ++n) {
                const V early = parseMonitorRequest(std::string_view(c.bytes).substr(0, n), 256, 64).verdict;
                ASSERT_TRUE(early == V::Incomplete) << "after " << n << " bytes";
            }
        }
    }
}

TEST(HttpserverMonitorRequest, Responses)
{
    // The header order is fixed: type, length, no-store, close, then the blank line and the body;
    // "{}\n" is 3 bytes.
    const std::string ok = monitorResponse(200, "application/json", "{}\n", false);
    EXPECT_EQ(ok, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 3\r\n"
                  "Cache-Control: no-store\r\nConnection: close\r\n\r\n{}\n");
    // HEAD still states the length of the body it leaves out.
    const std::string head = monitorResponse(200, "text/plain", "abc", true);
    EXPECT_NE(head.find("Content-Length: 3\r\n"), std::string::npos);
    EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << "HEAD: no body";
    // The extra header text goes last, right before the blank line.
    const std::string notAllowed = monitorResponse(405, "text/plain", "", false, "Allow: GET, HEAD\r\n");
    EXPECT_EQ(notAllowed.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u);
    EXPECT_NE(notAllowed.find("Allow: GET, HEAD\r\n\r\n"), std::string::npos);
}

} // namespace
} // namespace tv
