// The stream server's fan-out and client handling against an inspectable
// socket layer: what every client receives, chunk by chunk.

#include "httpserver/THttpStreamer.h"
#include "unit/httpserver/FakeClientSocket.h"
#include "support/NumberedStream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using tv::THttpStreamer;
using tv::test::connectFake;
using tv::test::FakeSocketState;
using tv::test::numberedStream;

namespace {

// The table's numbers follow from 188-byte packets, for example 940 = 5 * 188.
constexpr std::size_t kPacket = tv::kTsPacketBytes;
const std::string kHeader = THttpStreamer::kResponseHeader;

// What followed the header must be whole packets of `stream`, consecutive,
// starting at a packet boundary. Returns the number of the first packet.
std::size_t expectWholePackets(const std::string& received, const std::vector<std::uint8_t>& stream)
{
    EXPECT_EQ(received.compare(0, kHeader.size(), kHeader), 0) << "no header first";
    // min keeps substr in range when less than a header arrived. The header mismatch is then
    // already reported.
    const std::string body = received.substr(std::min(received.size(), kHeader.size()));
    EXPECT_EQ(body.size() % kPacket, 0u) << "a packet was cut";
    if (body.empty())
        return 0;
    // The stream numbers its packets, so the first packet received tells where in stream the
    // client started.
    const std::size_t first = tv::test::packetNumber(body.data());
    const std::size_t start = first * kPacket;
    // Stops before comparing past the end of stream.
    if (start + body.size() > stream.size()) {
        ADD_FAILURE() << "more bytes than the stream has";
        return first;
    }
    const auto at = std::mismatch(body.begin(), body.end(), stream.begin() + static_cast<std::ptrdiff_t>(start),
                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
    EXPECT_TRUE(at.first == body.end()) << "the stream has a gap or a cut at byte " << (at.first - body.begin());
    return first;
}

// Passes the next count bytes of stream and advances offset, so consecutive calls feed the stream
// without gaps.
void feed(THttpStreamer& server, const std::vector<std::uint8_t>& stream, std::size_t& offset, std::size_t count)
{
    server.SendStream2HttpClients(stream.data() + offset, count);
    offset += count;
}

} // namespace

struct ChunkCase {
    const char* name;
    std::vector<std::size_t> chunks;
    std::vector<std::size_t> sends; // bytes sent by each fan-out that sent
    std::size_t held;               // bytes held for the next chunk
};

class FanOutChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(FanOutChunks, SendsWholePacketsAndHoldsTheRest)
{
    const ChunkCase& c = GetParam();
    THttpStreamer server("Tilvaron");
    auto client = connectFake(server);
    // The header goes out on connect, before any stream. Clearing sendSizes leaves only the
    // fan-out's sends for the table to compare.
    ASSERT_EQ(client->received, kHeader);
    client->sendSizes.clear();

    const auto stream = numberedStream(400);
    std::size_t offset = 0;
    for (std::size_t n : c.chunks)
        feed(server, stream, offset, n);

    EXPECT_EQ(client->sendSizes, c.sends);
    EXPECT_EQ(server.heldBytes(), c.held);
    EXPECT_EQ(client->received.size(), kHeader.size() + offset - c.held);
    expectWholePackets(client->received, stream);
}

// Only whole packets go out, and the rest waits for the next chunk. 1000 bytes send 940 and hold
// 60. Then 60 + 1000 = 1060 send 940 again and hold 120. 100 + 100 = 200 send one packet and hold
// 12. 32768 sends 174 * 188 = 32712 and holds 56. Then 56 + 32768 sends 32712 again and holds 112.
INSTANTIATE_TEST_SUITE_P(
    Table, FanOutChunks,
    ::testing::Values(ChunkCase{"TwoChunksOf1000", {1000, 1000}, {940, 940}, 120},
                      ChunkCase{"ShortChunkWaits", {100}, {}, 100},
                      ChunkCase{"ShortChunksJoin", {100, 100}, {188}, 12},
                      ChunkCase{"ExactPacket", {188}, {188}, 0},
                      ChunkCase{"PacketsThenOneByte", {376, 1}, {376}, 1},
                      ChunkCase{"MuxerBufferSize", {32768, 32768}, {32712, 32712}, 112}),
    [](const auto& info) { return info.param.name; });

TEST(FanOut, DropsChunksWithoutClientsButKeepsPacketBoundaries)
{
    THttpStreamer server("Tilvaron");
    const auto stream = numberedStream(64);
    std::size_t offset = 0;
    feed(server, stream, offset, 1000); // nobody listens: dropped, 60 bytes held
    EXPECT_EQ(server.heldBytes(), 60u);

    auto client = connectFake(server);
    feed(server, stream, offset, 1000);
    // The held bytes continue the stream, so the newcomer starts at packet 5.
    EXPECT_EQ(expectWholePackets(client->received, stream), 5u);
    // That is the 2000 bytes fed, less the 120 still held and the 5 packets dropped before the
    // client came.
    EXPECT_EQ(client->received.size(), kHeader.size() + 2000 - 120 - 5 * kPacket);
}

TEST(FanOut, RemovesAClientThatIsGoneAndStillServesTheNext)
{
    THttpStreamer server("Tilvaron");
    auto gone = connectFake(server);
    auto alive = connectFake(server);
    gone->address = "10.0.0.1";
    // connected = false makes the fake report a dead connection, and the next fan-out closes and
    // removes it.
    gone->connected = false;
    const auto stream = numberedStream(16);
    std::size_t offset = 0;
    feed(server, stream, offset, 1000);

    EXPECT_TRUE(gone->closed);
    EXPECT_EQ(server.clientCount(), 1u);
    // The live client still gets the 940 whole-packet bytes of the chunk.
    EXPECT_EQ(alive->received.size(), kHeader.size() + 940);
}

TEST(FanOut, AFailedSendRemovesThatClientOnly)
{
    THttpStreamer server("Tilvaron");
    auto broken = connectFake(server);
    auto alive = connectFake(server);
    // Every send to this client now fails with EPIPE before taking a byte.
    broken->sendError = EPIPE;
    const auto stream = numberedStream(16);
    std::size_t offset = 0;
    feed(server, stream, offset, 1000);

    EXPECT_TRUE(broken->closed);
    EXPECT_EQ(server.clientCount(), 1u);
    expectWholePackets(alive->received, stream);
    EXPECT_EQ(alive->received.size(), kHeader.size() + 940);
}

TEST(FanOut, ASlowClientGetsTheRestWhenItsSocketTakesMore)
{
    THttpStreamer server("Tilvaron");
    auto slow = connectFake(server, 500); // takes 500 bytes per send
    auto fast = connectFake(server);
    EXPECT_TRUE(slow->received == kHeader);

    const auto stream = numberedStream(64);
    std::size_t offset = 0;
    for (int i = 0; i < 5; ++i)
        feed(server, stream, offset, 1000);
    // 5000 bytes fed: 26 * 188 = 4888 bytes go to the fast client, and 112 are held.
    EXPECT_EQ(fast->received.size(), kHeader.size() + 5000 / kPacket * kPacket);
    EXPECT_TRUE(slow->wantWritable);
    EXPECT_LT(slow->received.size(), fast->received.size());
    // Index 0 is the slow client, the first to connect. What its socket did not take waits there.
    EXPECT_GT(server.backlogBytes(0), 0u);

    // Each call stands for the poller reporting room. The loop ends once the server stops asking,
    // and the count caps it.
    for (int i = 0; i < 20 && slow->wantWritable; ++i)
        slow->becomeWritable();
    EXPECT_FALSE(slow->wantWritable);
    EXPECT_EQ(server.backlogBytes(0), 0u);
    // After draining, the slow client holds the very same bytes as the fast one.
    EXPECT_EQ(slow->received, fast->received);
    expectWholePackets(slow->received, stream);
}

TEST(FanOut, AClientWhoseBacklogOverflowsIsDroppedWhileOthersGoOn)
{
    tv::HttpStreamerOptions options;
    options.maxBacklogBytes = 10 * 1024;
    THttpStreamer server("Tilvaron", options);
    auto stalled = connectFake(server, 0); // never takes a byte
    auto fast = connectFake(server);

    const auto stream = numberedStream(200);
    std::size_t offset = 0;
    // 37 chunks of 1000 bytes from the 37600-byte stream.
    while (offset + 1000 <= stream.size())
        feed(server, stream, offset, 1000);

    EXPECT_TRUE(stalled->closed);
    // Capacity 0 takes nothing, not even the header.
    EXPECT_TRUE(stalled->received.empty());
    EXPECT_EQ(server.droppedClients(), 1u);
    ASSERT_EQ(server.clientCount(), 1u);
    EXPECT_EQ(expectWholePackets(fast->received, stream), 0u);
    // The fast client got every byte fed except those held for a packet not yet complete.
    EXPECT_EQ(fast->received.size(), kHeader.size() + offset - server.heldBytes());
}

// Random chunk sizes, clients that join late and clients whose sockets take
// random amounts: each receives an unbroken run of whole packets.
TEST(FanOut, EveryClientReceivesAnUnbrokenRunOfWholePackets)
{
    THttpStreamer server("Tilvaron");
    // The fixed seed gives the same chunk sizes, joins and capacities on every run.
    std::mt19937 rng(12345);
    const auto stream = numberedStream(4000);
    std::vector<std::shared_ptr<FakeSocketState>> clients;
    std::size_t offset = 0;
    while (offset < stream.size()) {
        // Up to 8 clients join, each with a 1 in 20 chance per chunk, on sockets that take 1 to
        // 3000 bytes per send.
        if (clients.size() < 8 && rng() % 20 == 0)
            clients.push_back(connectFake(server, 1 + rng() % 3000));
        const std::size_t n = std::min<std::size_t>(stream.size() - offset, 1 + rng() % 5000);
        feed(server, stream, offset, n);
        // About half the clients get a chance to drain after each chunk.
        for (auto& c : clients)
            if (rng() % 2)
                c->becomeWritable();
    }
    // The stream ends on a packet boundary, so after draining nothing is held or left waiting.
    for (auto& c : clients)
        for (int i = 0; i < 10000 && c->wantWritable; ++i)
            c->becomeWritable();

    // Guards against a seed that lets too few clients join.
    ASSERT_GT(clients.size(), 3u);
    for (auto& c : clients) {
        EXPECT_FALSE(c->closed);
        const std::size_t first = expectWholePackets(c->received, stream);
        // Each client has everything from its first packet to the end of the stream.
        EXPECT_EQ(kHeader.size() + stream.size() - first * kPacket, c->received.size());
    }
}

TEST(Clients, AnyPathOfAGetGetsTheSameHeaderAndStream)
{
    THttpStreamer server("Tilvaron");
    auto plain = connectFake(server);
    // The capacity argument is SIZE_MAX, the same as the default. Only the request text differs.
    auto path = connectFake(server, SIZE_MAX, "GET /some/where?x=1 HTTP/1.0\r\nHost: a\r\n\r\n");
    auto absolute = connectFake(server, SIZE_MAX, "GET http://example.org/live HTTP/1.1\n\n");
    const auto stream = numberedStream(16);
    std::size_t offset = 0;
    feed(server, stream, offset, 1500);

    EXPECT_EQ(server.clientCount(), 3u);
    for (auto* c : {&plain, &path, &absolute}) {
        // The whole request is read, and every client gets, byte for byte, what the plain GET got.
        EXPECT_TRUE((*c)->incoming.empty());
        EXPECT_EQ((*c)->received, plain->received);
    }
    EXPECT_EQ(plain->received.substr(0, kHeader.size()),
              "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n\r\n");
}

// What a request that is not a GET is answered with; the connection is
// closed once the answer went out, and it never counts as a client.
struct AnswerCase {
    const char* name;
    std::string request;
    std::string statusLine; // empty: no answer yet
    std::vector<std::string> lines; // also in the answer
    bool closed;
};

class RequestAnswers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(RequestAnswers, AnswerAndClose)
{
    const AnswerCase& c = GetParam();
    tv::HttpStreamerOptions options;
    // A header limit of 1024 bytes, which the 2000 bytes of the HeaderTooLong case exceed.
    options.maxRequestHeaderBytes = 1024;
    THttpStreamer server("Tilvaron", options);
    auto client = connectFake(server, SIZE_MAX, c.request);
    const auto stream = numberedStream(16);
    std::size_t offset = 0;
    // A fed chunk would reach any client, and none may be counted.
    feed(server, stream, offset, 1500);

    EXPECT_EQ(server.clientCount(), 0u);
    EXPECT_EQ(client->closed, c.closed);
    // A connection still waiting for its request counts as pending. An answered one is closed and
    // no longer counted.
    EXPECT_EQ(server.requestsPending(), c.closed ? 0u : 1u);
    if (c.statusLine.empty()) {
        EXPECT_EQ(client->received, "");
        return;
    }
    EXPECT_EQ(client->received.substr(0, client->received.find("\r\n")), c.statusLine) << client->received;
    for (const std::string& line : c.lines)
        EXPECT_NE(client->received.find(line), std::string::npos) << line << " in " << client->received;
}

// HEAD gets the header and no stream. Other methods get 405 with Allow: GET, HEAD. A request that
// is not HTTP/1.x gets 400. A header past 1024 bytes gets 431 before its end arrives. An
// incomplete or empty request gets no answer and stays open. The NotHttp text is given with its
// length, 14, so the bytes after its zero byte stay in.
INSTANTIATE_TEST_SUITE_P(
    Table, RequestAnswers,
    ::testing::Values(
        AnswerCase{"HeadGetsTheHeaderOnly", "HEAD /live HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.1 200 OK",
                   {THttpStreamer::kResponseHeader}, true},
        AnswerCase{"PostIsNotAllowed", "POST / HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello",
                   "HTTP/1.1 405 Method Not Allowed",
                   {"\r\nAllow: GET, HEAD\r\n", "\r\nConnection: close\r\n", "POST is not served here"}, true},
        AnswerCase{"DeleteIsNotAllowed", "DELETE /x HTTP/1.0\n\n", "HTTP/1.1 405 Method Not Allowed",
                   {"Allow: GET, HEAD"}, true},
        AnswerCase{"NotHttp", std::string("\x16\x03\x01\x00\xff junk\r\n\r\n", 14), "HTTP/1.1 400 Bad Request",
                   {"not an HTTP/1.x request"}, true},
        AnswerCase{"HeaderTooLong", "GET / HTTP/1.1\r\nX: " + std::string(2000, 'a'),
                   "HTTP/1.1 431 Request Header Fields Too Large", {"longer than 1024 bytes"}, true},
        AnswerCase{"HalfARequestWaits", "GET / HTTP/1.1\r\nHost:", "", {}, false},
        AnswerCase{"NothingYetWaits", "", "", {}, false}),
    [](const auto& info) { return info.param.name; });

TEST(Clients, AClientThatKeepsSendingIsDroppedAndReadsAreBounded)
{
    tv::HttpStreamerOptions options;
    options.maxRequestBytes = 4096;
    THttpStreamer server("Tilvaron", options);
    // The 18 request bytes and 3000 more stay under the 4096 limit, so the client is accepted.
    auto chatty = connectFake(server, SIZE_MAX, "GET / HTTP/1.1\r\n\r\n" + std::string(3000, 'x'));
    EXPECT_EQ(server.clientCount(), 1u);
    chatty->incoming = std::string(100000, 'y');
    // Each call stands for one readable event. The cap of 100 stops the loop if the client is
    // never dropped.
    for (int i = 0; i < 100 && !chatty->closed; ++i)
        chatty->events->ClientReadable(*chatty->self);
    EXPECT_TRUE(chatty->closed);
    EXPECT_EQ(server.clientCount(), 0u);
    // It was dropped once past the limit, not after reading all it sent.
    EXPECT_GT(chatty->incoming.size(), 90000u);
}

TEST(Clients, DisconnectErrorAndRemoveAll)
{
    THttpStreamer server("Tilvaron");
    auto a = connectFake(server);
    auto b = connectFake(server);
    auto c = connectFake(server);
    auto d = connectFake(server);
    ASSERT_EQ(server.clientCount(), 4u);

    a->peerClosed = true;
    // With the request already read, peerClosed ends the connection on this read, and the server
    // removes the client.
    a->events->ClientReadable(*a->self);
    EXPECT_TRUE(a->closed);
    EXPECT_EQ(server.clientCount(), 3u);

    int code = ECONNRESET;
    server.ServerSocketClientError(*b->self, code);
    // The server clears the error code it was handed.
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(b->closed);
    // A second report for the same connection finds nothing to remove.
    server.ServerSocketClientDisconnect(*b->self);
    EXPECT_EQ(server.clientCount(), 2u);

    server.RemoveAllClients();
    EXPECT_EQ(server.clientCount(), 0u);
    EXPECT_TRUE(c->closed);
    EXPECT_TRUE(d->closed);
}

TEST(Clients, RemoveAllSendsWhatEachSocketTakesBeforeClosing)
{
    THttpStreamer server("Tilvaron");
    auto behind = connectFake(server, 500);
    const auto stream = numberedStream(16);
    std::size_t offset = 0;
    // 2000 bytes: 10 * 188 = 1880 queued for a socket that takes 500 per send, and 120 held.
    feed(server, stream, offset, 2000);
    ASSERT_GT(server.backlogBytes(0), 0u);

    behind->capacity = SIZE_MAX; // the socket has room again
    // RemoveAllClients first sends what the socket now takes, so the whole backlog goes out before
    // the close: the header plus 1880 bytes.
    server.RemoveAllClients();
    EXPECT_TRUE(behind->closed);
    EXPECT_EQ(behind->received.size(), kHeader.size() + 2000 / kPacket * kPacket);
    expectWholePackets(behind->received, stream);
}
