#pragma once
// One request to a local HTTP endpoint and its answer (the server closes the
// connection), split into status and body, for the monitoring endpoint's
// tests. Header-only; any thread (the client reads on its own).

#include "integration/httpserver/LoopbackClient.h"
#include "support/Processes.h"

#include <cstdlib>
#include <functional>
#include <string>

namespace tv::test {

struct HttpAnswer {
    int status = 0;          // 0: no answer
    std::string headers;     // the status line and the header fields
    std::string body;
};

// `wait` waits for the answer: waitUntil, or an event pump where the
// answer needs this thread's event loop.
using AnswerWait = bool (*)(const std::function<bool()>& done, std::chrono::milliseconds limit);

inline HttpAnswer httpExchange(std::uint16_t port, const std::string& request, AnswerWait wait = waitUntil,
                               std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    LoopbackClient::Options o;
    o.request = request;
    LoopbackClient client(port, o);
    HttpAnswer a;
    if (!client.connected())
        return a;
    wait([&] { return client.ended(); }, limit);
    client.stop();
    const std::string& all = client.data();
    const std::size_t end = all.find("\r\n\r\n");
    if (all.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos)
        return a;
    a.status = std::atoi(all.c_str() + 9);
    a.headers = all.substr(0, end + 2);
    a.body = all.substr(end + 4);
    return a;
}

// A POST with a JSON body and, unless empty, "Authorization: Bearer TOKEN".
inline std::string apiRequest(const std::string& path, const std::string& body, const std::string& token)
{
    std::string r = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
    if (!token.empty())
        r += "Authorization: Bearer " + token + "\r\n";
    return r + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

} // namespace tv::test
