// The stream server on real loopback sockets: what real clients receive,
// slow and misbehaving clients, and running out of descriptors.

#include "httpserver/THttpStreamer.h"
#include "integration/httpserver/LoopbackClient.h"
#include "support/NumberedStream.h"
#include "support/QtEventPump.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string_view>
#include <sys/socket.h>
#include <chrono>
#include <memory>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using tv::THttpStreamer;
using tv::test::LoopbackClient;
using tv::test::app;
using tv::test::numberedStream;
using tv::test::pumpFor;
using tv::test::pumpUntil;

namespace {

constexpr std::size_t kPacket = tv::kTsPacketBytes;
const std::string kHeader = THttpStreamer::kResponseHeader;

// Header, then an unbroken run of whole packets of `stream` from packet 0.
void expectStreamFromStart(const std::string& got, const std::vector<std::uint8_t>& stream, std::size_t expectBody)
{
    ASSERT_GE(got.size(), kHeader.size());
    EXPECT_EQ(got.compare(0, kHeader.size(), kHeader), 0);
    const std::size_t body = got.size() - kHeader.size();
    EXPECT_EQ(body, expectBody);
    ASSERT_LE(body, stream.size());
    EXPECT_TRUE(std::equal(got.begin() + static_cast<std::ptrdiff_t>(kHeader.size()), got.end(), stream.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }))
        << "the stream has a gap or a cut";
}

std::unique_ptr<THttpStreamer> startServer(tv::HttpStreamerOptions options = {})
{
    app();
    auto server = THttpStreamer::create(0, "Tilvaron", options);
    EXPECT_TRUE(server.ok()) << (server.ok() ? "" : server.error());
    return server.ok() ? std::move(server).value() : nullptr;
}

// The lowest free descriptor number: a limit of this makes the next open fail.
int lowestFreeDescriptor()
{
    const int probe = ::dup(0);
    ::close(probe);
    return probe;
}

} // namespace

TEST(Loopback, ListeningOnAPortInUseFails)
{
    auto first = startServer();
    ASSERT_TRUE(first);
    auto second = THttpStreamer::create(first->port(), "Tilvaron");
    ASSERT_FALSE(second.ok());
    EXPECT_NE(second.error().find("in use"), std::string::npos) << second.error();
}

// Whether a TCP connection to address:port is accepted.
bool reachable(const char* address, std::uint16_t port)
{
    sockaddr_storage addr{};
    socklen_t len = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    if (inet_pton(AF_INET, address, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, address, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        len = sizeof *v6;
    } else {
        return false;
    }
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The machine answers on its IPv6 loopback address.
bool haveIpv6Loopback()
{
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    const bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// The server listens where its host says: everywhere, or on the named
// address(es) only. 127.0.0.2 is another local address of every Linux
// machine (the whole 127/8 is on the loopback interface).
TEST(Loopback, ListensOnlyWhereTheHostSays)
{
    app();
    const bool v6 = haveIpv6Loopback();
    struct Case {
        const char* host;
        bool on127001, on127002;
        std::optional<bool> onV6Loopback; // nothing: as the resolver has it
        std::vector<std::string> listening; // empty: not checked
    };
    const Case cases[] = {
        {"", true, true, true, {}},
        {"0.0.0.0", true, true, true, {}},
        {"::", true, true, true, {}},
        {"127.0.0.1", true, false, false, {"127.0.0.1"}},
        {"127.0.0.2", false, true, false, {"127.0.0.2"}},
        {"::1", false, false, true, {"::1"}},
        {"localhost", true, false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        if (!v6 && std::string_view(c.host) == "::1")
            continue;
        auto server = THttpStreamer::create(c.host, 0, "Tilvaron");
        ASSERT_TRUE(server.ok()) << c.host << ": " << server.error();
        const std::uint16_t port = server.value()->port();
        EXPECT_EQ(reachable("127.0.0.1", port), c.on127001) << c.host;
        EXPECT_EQ(reachable("127.0.0.2", port), c.on127002) << c.host;
        if (v6 && c.onV6Loopback) {
            EXPECT_EQ(reachable("::1", port), *c.onV6Loopback) << c.host;
        }
        if (!c.listening.empty()) {
            EXPECT_EQ(server.value()->listenAddresses(), c.listening) << c.host;
        }
    }

    // Listening fails, with the reason, on an address that is not this
    // machine's, on a name that does not resolve, and on a port in use there.
    auto foreign = THttpStreamer::create("198.51.100.7", 0, "Tilvaron");
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error(), "198.51.100.7 is not an address of this machine: Cannot assign requested address");
    auto unknown = THttpStreamer::create("no-such-host.invalid", 0, "Tilvaron");
    ASSERT_FALSE(unknown.ok());
    EXPECT_EQ(unknown.error().rfind("no-such-host.invalid: ", 0), 0u) << unknown.error();
    auto first = THttpStreamer::create("127.0.0.1", 0, "Tilvaron");
    ASSERT_TRUE(first.ok());
    auto second = THttpStreamer::create("127.0.0.1", first.value()->port(), "Tilvaron");
    ASSERT_FALSE(second.ok());
    EXPECT_EQ(second.error(), "Address already in use");
    auto everywhere = THttpStreamer::create("", first.value()->port(), "Tilvaron");
    ASSERT_FALSE(everywhere.ok());
    EXPECT_EQ(everywhere.error(), "Address already in use");
}

// A GET of any path, and a plain TCP reader that sends nothing (once the
// request's wait is over), get the header and the whole stream.
TEST(Loopback, EveryGetGetsTheHeaderAndTheWholeStream)
{
    tv::HttpStreamerOptions options;
    options.requestWait = std::chrono::milliseconds(300);
    auto server = startServer(options);
    ASSERT_TRUE(server);
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const std::string& request : {std::string("GET / HTTP/1.1\r\n\r\n"), std::string("GET /any/path?x=1 HTTP/1.0\r\n\r\n"),
                                      std::string()}) {
        LoopbackClient::Options o;
        o.request = request;
        clients.push_back(std::make_unique<LoopbackClient>(server->port(), o));
        ASSERT_TRUE(clients.back()->connected());
    }
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == clients.size(); }));
    for (const std::string& address : server->clientAddresses())
        EXPECT_EQ(address, "127.0.0.1");

    const auto stream = numberedStream(3000);
    const std::size_t chunk = 32768;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        server->SendStream2HttpClients(stream.data() + at, std::min(chunk, stream.size() - at));
        QCoreApplication::processEvents();
    }
    const std::size_t sent = stream.size() / kPacket * kPacket - server->heldBytes();
    ASSERT_TRUE(pumpUntil([&] {
        return std::all_of(clients.begin(), clients.end(), [&](auto& c) { return c->total() == kHeader.size() + sent; });
    }));
    server->RemoveAllClients();
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->ended(); }); }));
    for (auto& c : clients) {
        c->stop();
        expectStreamFromStart(c->data(), stream, sent);
    }
}

// Requests that do not get the stream are answered and closed by the
// server, on real connections; nothing is logged as played.
TEST(Loopback, OtherRequestsAreAnsweredAndClosed)
{
    tv::HttpStreamerOptions options;
    options.requestWait = std::chrono::milliseconds(300);
    auto server = startServer(options);
    ASSERT_TRUE(server);
    const struct {
        std::string request;
        std::string begins;
        std::string holds;
    } cases[] = {
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", kHeader, kHeader},
        {"POST /live HTTP/1.1\r\nContent-Length: 11\r\n\r\nhello world", "HTTP/1.1 405 Method Not Allowed\r\n",
         "\r\nAllow: GET, HEAD\r\n"},
        {"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 408 ", "did not end within 300 ms"},
        {std::string("\x16\x03\x01 not http at all\r\n\r\n", 24), "HTTP/1.1 400 Bad Request\r\n", "not an HTTP/1.x request"},
    };
    std::vector<std::unique_ptr<LoopbackClient>> clients;
    for (const auto& c : cases) {
        LoopbackClient::Options o;
        o.request = c.request;
        clients.push_back(std::make_unique<LoopbackClient>(server->port(), o));
    }
    ASSERT_TRUE(pumpUntil([&] { return std::all_of(clients.begin(), clients.end(), [](auto& c) { return c->ended(); }); }));
    const auto stream = numberedStream(10);
    server->SendStream2HttpClients(stream.data(), stream.size());
    EXPECT_EQ(server->clientCount(), 0u);
    EXPECT_TRUE(pumpUntil([&] { return server->requestsPending() == 0; }));
    for (std::size_t i = 0; i < clients.size(); ++i) {
        clients[i]->stop();
        const std::string& got = clients[i]->data();
        EXPECT_EQ(got.rfind(cases[i].begins, 0), 0u) << got;
        EXPECT_NE(got.find(cases[i].holds), std::string::npos) << got;
    }
    EXPECT_EQ(clients[0]->data(), kHeader) << "HEAD gets the header only";
}

// A client that never reads is dropped once its backlog passes the limit,
// while a reading client receives the stream unbroken.
TEST(Loopback, ANeverReadingClientIsDroppedAndTheFastOneGetsEverything)
{
    tv::HttpStreamerOptions options;
    options.maxBacklogBytes = 1u << 20;
    auto server = startServer(options);
    ASSERT_TRUE(server);
    LoopbackClient::Options stalledOptions;
    stalledOptions.read = false;
    stalledOptions.receiveBuffer = 4096;
    LoopbackClient stalled(server->port(), stalledOptions);
    LoopbackClient fast(server->port(), {});
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 2; }));

    const auto stream = numberedStream(400000); // 75 MB at most
    const std::size_t chunk = 32768;
    std::size_t at = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (at < stream.size() && server->droppedClients() == 0 && std::chrono::steady_clock::now() < deadline) {
        // Keep the reading client within reach of the limit: it is the
        // stalled one that has to fall behind.
        if (at > fast.total() + options.maxBacklogBytes / 4)
            pumpUntil([&] { return at <= fast.total() + options.maxBacklogBytes / 4; });
        const std::size_t n = std::min(chunk, stream.size() - at);
        server->SendStream2HttpClients(stream.data() + at, n);
        at += n;
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(server->droppedClients(), 1u) << "after " << at << " bytes";
    ASSERT_EQ(server->clientCount(), 1u);

    const std::size_t sent = at / kPacket * kPacket;
    ASSERT_TRUE(pumpUntil([&] { return fast.total() == kHeader.size() + sent; }));
    fast.stop();
    expectStreamFromStart(fast.data(), stream, sent);
}

TEST(Loopback, ClientsThatLeaveOrSendTooMuchAreRemoved)
{
    tv::HttpStreamerOptions options;
    options.maxRequestBytes = 16 * 1024;
    auto server = startServer(options);
    ASSERT_TRUE(server);
    auto leaving = std::make_unique<LoopbackClient>(server->port(), LoopbackClient::Options{});
    LoopbackClient::Options chattyOptions;
    chattyOptions.request = "GET / HTTP/1.1\r\n\r\n" + std::string(64 * 1024, 'x');
    LoopbackClient chatty(server->port(), chattyOptions);
    LoopbackClient staying(server->port(), {});
    ASSERT_TRUE(pumpUntil([&] { return server->droppedClients() == 1; }));
    EXPECT_TRUE(pumpUntil([&] { return chatty.ended(); }));

    leaving.reset();
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 1; }));
    const auto stream = numberedStream(10);
    server->SendStream2HttpClients(stream.data(), stream.size());
    EXPECT_TRUE(pumpUntil([&] { return staying.total() == kHeader.size() + stream.size(); }));
}

// Out of descriptors: accepting pauses instead of spinning, the served
// clients go on, and the waiting ones are taken once descriptors are free.
TEST(Loopback, AcceptWaitsWhileDescriptorsRunOut)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime tests memory through a pipe of its own: with no
    // descriptor left it calls every object it checks invalid.
    GTEST_SKIP() << "needs every descriptor, and the sanitizers' runtime needs some of its own";
#endif
    auto server = startServer();
    ASSERT_TRUE(server);
    LoopbackClient served(server->port(), {});
    ASSERT_TRUE(pumpUntil([&] { return server->clientCount() == 1; }));

    std::vector<std::unique_ptr<LoopbackClient>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<LoopbackClient>(server->port(), LoopbackClient::Options{}));

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowestFreeDescriptor());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    pumpFor(std::chrono::milliseconds(1500));
    const auto pauses = server->acceptPauses();
    const auto countWhileTight = server->clientCount();
    const auto stream = numberedStream(10);
    server->SendStream2HttpClients(stream.data(), stream.size());
    const bool servedGotIt = pumpUntil([&] { return served.total() == kHeader.size() + stream.size(); });
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(countWhileTight, 1u);
    EXPECT_GE(pauses, 1u);
    EXPECT_LT(pauses, 50u) << "accept is spinning";
    EXPECT_TRUE(servedGotIt);
    EXPECT_TRUE(pumpUntil([&] { return server->clientCount() == 4; }));
}
