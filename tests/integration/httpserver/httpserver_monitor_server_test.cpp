// The monitoring endpoint's server over real loopback sockets: its pages to
// GET and HEAD, 404 for anything else, and the defences: a request too
// large, a client that never finishes its request, more clients than it
// takes; all on its own thread, with the test's thread never serving.

#include "httpserver/MonitorServer.h"

#include "integration/httpserver/HttpExchange.h"
#include "integration/httpserver/LoopbackClient.h"
#include "support/Processes.h"
#include "support/QtEventPump.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace tv {
namespace {

using namespace std::chrono_literals;

// One request, the whole answer (the server closes the connection).
std::string fetch(std::uint16_t port, const std::string& request)
{
    test::LoopbackClient::Options o;
    o.request = request;
    test::LoopbackClient client(port, o);
    EXPECT_TRUE(client.connected());
    test::waitUntil([&] { return client.ended(); }, 10s);
    client.stop();
    return client.data();
}

std::unique_ptr<MonitorServer> startServer(MonitorServer::Options options = {})
{
    test::app();
    const std::thread::id caller = std::this_thread::get_id();
    auto server = MonitorServer::start(options, [caller](std::string_view path) -> std::optional<MonitorServer::Page> {
        EXPECT_NE(std::this_thread::get_id(), caller) << "pages are made on the server's own thread";
        if (path == "/metrics")
            return MonitorServer::Page{"text/plain; version=0.0.4", "tilvaron_up 1\n"};
        if (path == "/status")
            return MonitorServer::Page{"application/json", "{\"ok\":true}\n"};
        return std::nullopt;
    });
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
    return server.ok() ? std::move(server).value() : nullptr;
}

TEST(HttpserverMonitorServer, PagesAndEverythingElse)
{
    auto server = startServer();
    ASSERT_TRUE(server);
    EXPECT_EQ(server->addresses(), std::vector<std::string>{"127.0.0.1"}) << "loopback only by default";
    const std::uint16_t port = server->port();
    ASSERT_GT(port, 0);

    struct Case {
        std::string request;
        std::string statusLine;
        std::string body;   // expected at the end ("" : none)
    };
    const Case cases[] = {
        {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "tilvaron_up 1\n"},
        {"GET /status?x=1 HTTP/1.0\r\n\r\n", "HTTP/1.1 200 OK", "{\"ok\":true}\n"},
        {"HEAD /metrics HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", ""},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Not found\n"},
        {"GET /metrics/../status HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello", "HTTP/1.1 405 Method Not Allowed", ""},
        {"BREW /pot HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", ""},
        {"hello\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"GET /" + std::string(MonitorServer::kMaxRequestBytes, 'x') + " HTTP/1.1\r\n\r\n",
         "HTTP/1.1 431 Request Header Fields Too Large", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request.substr(0, 40));
        const std::string answer = fetch(port, c.request);
        EXPECT_EQ(answer.substr(0, c.statusLine.size()), c.statusLine) << answer;
        EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos);
        if (!c.body.empty()) {
            EXPECT_EQ(answer.substr(answer.size() - std::min(answer.size(), c.body.size())), c.body);
        }
        if (c.request.rfind("HEAD", 0) == 0) {
            EXPECT_EQ(answer.substr(answer.size() - 4), "\r\n\r\n") << "HEAD has no body";
        }
    }
    EXPECT_EQ(server->answered(), std::size(cases));

    // The request may come in pieces.
    test::LoopbackClient::Options slow;
    slow.request = "GET /sta";
    test::LoopbackClient client(port, slow);
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(client.ended());
}

TEST(HttpserverMonitorServer, SlowAndTooManyClientsAreDropped)
{
    MonitorServer::Options options;
    options.maxClients = 3;
    options.clientTimeout = 600ms;
    auto server = startServer(options);
    ASSERT_TRUE(server);

    // Three clients that never finish their request hold every place ...
    std::vector<std::unique_ptr<test::LoopbackClient>> idle;
    test::LoopbackClient::Options half;
    half.request = "GET /metrics HTTP/1.1\r\n";
    for (int i = 0; i < 3; ++i)
        idle.push_back(std::make_unique<test::LoopbackClient>(server->port(), half));
    std::this_thread::sleep_for(150ms);
    // ... so the fourth is closed at once, unanswered.
    test::LoopbackClient::Options whole;
    whole.request = "GET /metrics HTTP/1.1\r\n\r\n";
    test::LoopbackClient fourth(server->port(), whole);
    ASSERT_TRUE(test::waitUntil([&] { return fourth.ended(); }, 10s));
    fourth.stop();
    EXPECT_EQ(fourth.data(), "");

    // The slow ones are dropped after the time-out; then the server answers again.
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(idle.begin(), idle.end(), [](auto& c) { return c->ended(); }); }, 10s));
    EXPECT_GE(server->dropped(), 4u);
    EXPECT_EQ(fetch(server->port(), "GET /metrics HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 200 OK", 0), 0u);
}

// A control handler answers later, from another thread; one that does not
// answer in time leaves its client a 503, and an answer after the server
// has gone is dropped.
TEST(HttpserverMonitorServer, ControlRequestsWaitForTheirAnswer)
{
    test::app();
    MonitorServer::Options options;
    options.clientTimeout = 800ms;
    std::mutex lock;
    std::vector<std::pair<MonitorServer::Call, MonitorServer::Answer>> calls;
    MonitorServer::Control control;
    control.token = "the-token-the-token";
    control.call = [&](MonitorServer::Call call, MonitorServer::Answer answer) {
        std::lock_guard guard(lock);
        calls.emplace_back(std::move(call), std::move(answer));
    };
    auto server = MonitorServer::start(options, [](std::string_view) { return std::nullopt; }, control);
    ASSERT_TRUE(server.ok()) << server.error();
    const std::uint16_t port = server.value()->port();
    const std::string request = test::apiRequest("/api/go", "{\"x\":1}", control.token);
    auto taken = [&] {
        std::lock_guard guard(lock);
        return calls.size();
    };

    // Answered from another thread.
    std::thread answerer([&] {
        test::waitUntil([&] { return taken() == 1; }, 10s);
        std::lock_guard guard(lock);
        EXPECT_EQ(calls[0].first.path, "/api/go");
        EXPECT_EQ(calls[0].first.body, "{\"x\":1}");
        EXPECT_EQ(calls[0].first.peer, "127.0.0.1");
        calls[0].second(MonitorServer::Reply{200, "{\"ok\":true}\n"});
    });
    const test::HttpAnswer answered = test::httpExchange(port, request);
    answerer.join();
    EXPECT_EQ(answered.status, 200);
    EXPECT_EQ(answered.body, "{\"ok\":true}\n");

    // Not answered in time.
    const test::HttpAnswer late = test::httpExchange(port, request);
    EXPECT_EQ(late.status, 503) << late.headers;
    ASSERT_EQ(taken(), 2u);

    // An answer after the server has gone goes nowhere.
    server.value().reset();
    calls[1].second(MonitorServer::Reply{200, "{}"});
    calls.clear();
}

TEST(HttpserverMonitorServer, APortInUseIsAnError)
{
    auto first = startServer();
    ASSERT_TRUE(first);
    MonitorServer::Options same;
    same.port = first->port();
    auto second = MonitorServer::start(same, [](std::string_view) { return std::nullopt; });
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

} // namespace
} // namespace tv
