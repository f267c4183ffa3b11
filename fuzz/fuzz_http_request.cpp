// Fuzz target: the HTTP request reader of the stream server, with a real
// connection (a socket pair) and the server's real event handling. The bytes
// are a script of what the client and the encoder do:
//   0 n <n bytes>  the client sends n bytes (its request, or anything)
//   1              the event loop runs (the server reads, sends, drops)
//   2 a b          the encoder writes a chunk of (a * 256 + b) % 8192 stream bytes
//   3              the client reads what has arrived
//   4              the client ends its side of the connection
// The first byte sets the request limit (times 64 bytes) and the second the
// backlog limit (times 1024 bytes). Whatever happens, what the client
// receives is a refusal, or a prefix of the response header followed by a
// run of the stream without gap or repeat.
#include "httpserver/PosixClientSocket.h"
#include "httpserver/SocketPoller.h"
#include "httpserver/THttpStreamer.h"

#include <QCoreApplication>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr std::size_t kMaxChunk = 8192;

QCoreApplication* application = nullptr;

// The stream the encoder writes: byte i is i * 7 + (i >> 8), so that a gap
// or a repeat shows.
std::uint8_t streamByte(std::size_t i)
{
    return static_cast<std::uint8_t>(i * 7 + (i >> 8));
}

void readAll(int fd, std::string& into)
{
    char buf[16384];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
            into.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return;
    }
}

// What a client may receive: a refusal (an HTTP 4xx answer with its short
// text, nothing of the stream after it), or a prefix of the response header
// followed by a run of the stream, which begins where the stream stood when
// the client's GET was taken.
bool consistent(const std::string& received, std::size_t streamed)
{
    if (received.rfind("HTTP/1.1 4", 0) == 0) {
        const std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos)
            return received.size() <= 4096;
        for (std::size_t i = end + 4; i < received.size(); ++i)
            if (!(std::isprint(static_cast<unsigned char>(received[i])) || received[i] == '\n'))
                return false;
        return received.size() <= 4096;
    }
    const std::string header = tv::THttpStreamer::kResponseHeader;
    const std::size_t headerPart = std::min(received.size(), header.size());
    if (received.compare(0, headerPart, header, 0, headerPart) != 0)
        return false;
    if (received.size() <= header.size())
        return true;
    const std::size_t run = received.size() - header.size();
    if (run > streamed)
        return false;
    for (std::size_t from = 0; from + run <= streamed; ++from) {
        std::size_t i = 0;
        while (i < run && static_cast<std::uint8_t>(received[header.size() + i]) == streamByte(from + i))
            ++i;
        if (i == run)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    application = new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    tv::HttpStreamerOptions options;
    options.maxRequestBytes = (data[0] + 1u) * 64u;
    options.maxBacklogBytes = (data[1] + 1u) * 1024u;
    std::size_t at = 2;

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0)
        return 0;
    const int client = pair[1];
    std::string received;
    std::size_t streamed = 0; // stream bytes the encoder has written
    {
        auto poller = tv::SocketPoller::create();
        if (!poller) {
            ::close(pair[0]);
            ::close(client);
            return 0;
        }
        tv::THttpStreamer server("fuzz", options);
        auto socket = tv::PosixClientSocket::adopt(pair[0], "fuzz", *poller.value());
        if (socket)
            server.ServerSocketClientConnect(std::move(socket).value());
        std::uint8_t chunk[kMaxChunk];
        while (at < size) {
            switch (data[at++] % 5) {
            case 0: {
                if (at >= size)
                    break;
                const std::size_t wanted = data[at++];
                const std::size_t n = std::min(wanted, size - at);
                (void)!::send(client, data + at, n, MSG_NOSIGNAL | MSG_DONTWAIT);
                at += n;
                break;
            }
            case 1:
                QCoreApplication::processEvents();
                break;
            case 2: {
                if (at + 1 >= size)
                    break;
                const std::size_t n = (data[at] * 256u + data[at + 1]) % kMaxChunk;
                at += 2;
                for (std::size_t i = 0; i < n; ++i)
                    chunk[i] = streamByte(streamed + i);
                server.SendStream2HttpClients(chunk, n);
                streamed += n;
                break;
            }
            case 3:
                readAll(client, received);
                break;
            case 4:
                ::shutdown(client, SHUT_WR);
                break;
            }
        }
        QCoreApplication::processEvents();
        readAll(client, received);
        server.RemoveAllClients();
        QCoreApplication::processEvents();
    }
    readAll(client, received);
    ::close(client);

    if (!consistent(received, streamed)) {
        std::fprintf(stderr, "the client received %zu bytes that are neither an answer nor the header and the stream\n",
                     received.size());
        std::abort();
    }
    return 0;
}
