#pragma once
// THttpStreamer: the built-in HTTP stream server. A client's request is read
// first (its header only, bounded in size and time): GET gets the fixed
// response header and then the live transport stream from the next whole
// packet on, for as long as it stays connected; nothing earlier is replayed.
// Every path is the stream. HEAD gets the same header and no stream; any
// other method 405 with "Allow: GET, HEAD"; bytes that are no HTTP request
// 400; a header that does not end within its limit 431, or 408 when it has
// not ended within the wait. A connection that sends nothing at all gets the
// stream once the wait is over (a plain TCP reader). Answered requests are
// closed once the answer went out; only streaming clients count as clients.
//
// HLS: the server may also serve the playlists and segments of HLS outputs
// (serveHls), each in its playlist's folder: a GET or HEAD of a file of that
// folder that its window holds gets the file (with its content type and
// Cache-Control), any other path in the folder 404, any other method 405.
// Paths outside every HLS folder get the stream; a server that serves no
// stream (only HLS) answers them 404, and a connection that sends nothing
// 408.
//
// Fan-out: each chunk is cut at a multiple of the 188-byte packet size and
// shared by reference between the clients that still have to send it. A
// client's socket takes what it can at once; the rest waits in that client's
// backlog and goes out when the socket becomes writable, so a fast client never
// waits for a slow one and the server's thread never blocks on a send. A client
// whose backlog passes the limit is closed with its " stop " entry: what every
// client receives is the unbroken stream, whole packets only, until it leaves.
//
// Owns its listening socket, the poller and every client connection. Lives on
// the thread that created it (the engine's output thread) and is called only
// there (socket events, and the output sink's fan-out); the two counters
// below may be read from any thread. Failure to listen is the error of create(); failures of a
// client only remove that client.

#include "common/TransportStream.h"
#include "platform/Result.h"
#include "httpserver/ClientBacklog.h"
#include "httpserver/ClientSocket.h"
#include "httpserver/ClientSocketEvents.h"
#include "httpserver/HlsWindow.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class QTimer;

namespace tv {

class SocketPoller;
class StreamListener;
struct MonitorRequest;

struct HttpStreamerOptions {
    // Bytes one client may have waiting before it is dropped.
    std::size_t maxBacklogBytes = 8u << 20;
    // Bytes a client may send us over its whole connection (its request and
    // anything after it) before it is dropped.
    std::size_t maxRequestBytes = 16u << 10;
    // The longest request header read (at most maxRequestBytes).
    std::size_t maxRequestHeaderBytes = 8u << 10;
    // How long a request's header may take to arrive.
    std::chrono::milliseconds requestWait{3000};
};

class THttpStreamer : public QObject, private ClientSocketEvents {
public:
    static constexpr char kResponseHeader[] =
        "HTTP/1.1 200 OK\r\nContent-Type: video/MP2T\r\nConnection: keep-alive\r\nCache-Control: no-cache\r\n\r\n";

    // Listens at `Port` (0: a free port, see port()) on the addresses of
    // `Host`: everywhere for an empty host, "0.0.0.0", "::" or a name of the
    // any-address; otherwise only on the address(es) the host names
    // ("127.0.0.1", "::1" and "localhost" on loopback only). Served by the
    // calling thread's Qt event loop (the application's object must exist).
    // The error text says why listening failed (port in use, no permission,
    // an address that is not this machine's, a name that does not resolve).
    static Result<std::unique_ptr<THttpStreamer>> create(std::string_view Host, std::uint16_t Port,
                                                         std::string ATVName, HttpStreamerOptions options = {});
    // Everywhere: create("", Port, ...).
    static Result<std::unique_ptr<THttpStreamer>> create(std::uint16_t Port, std::string ATVName,
                                                         HttpStreamerOptions options = {});
    // A server without a listening socket: clients come only through
    // ServerSocketClientConnect (tests, other socket layers).
    explicit THttpStreamer(std::string ATVName, HttpStreamerOptions options = {});
    ~THttpStreamer() override;

    THttpStreamer(const THttpStreamer&) = delete;
    THttpStreamer& operator=(const THttpStreamer&) = delete;

    const std::string TVName;

    std::uint16_t port() const { return port_; }
    // The local addresses listened on ("::" or "0.0.0.0": everywhere).
    std::vector<std::string> listenAddresses() const;

    // A new connection: reads what it sent so far and answers its request as
    // soon as the request's header is whole; a GET queues the header, logs
    // " play " and adds it.
    void ServerSocketClientConnect(std::unique_ptr<ClientSocket> Socket);
    // The client closed its side: removes it and logs " stop " (a client
    // whose request is not answered yet leaves without an entry).
    void ServerSocketClientDisconnect(ClientSocket& Socket);
    // The connection failed: ErrorCode := 0, removes it, logs " stop " (as
    // above).
    void ServerSocketClientError(ClientSocket& Socket, int& ErrorCode);

    void AddClient(std::unique_ptr<ClientSocket> Socket);
    // Closes and removes the first entry with this connection; nothing when none.
    void RemoveClient(const ClientSocket& Socket);
    // Ends every connection (a streaming one with its " stop " entry) after
    // one last send of what its socket takes now, and empties the list.
    void RemoveAllClients();

    // Serves an HLS output's files in the folder of `playlistPath`
    // ("/hls/index.m3u8": "/hls/"). Refused: a folder another HLS output
    // has, or the root folder on a server that serves the stream (every path
    // would be HLS).
    Status serveHls(std::string_view playlistPath, std::shared_ptr<const HlsWindow> window);
    // Whether paths outside the HLS folders get the stream (the default) or
    // 404. Refused (false) while an HLS output has the root folder.
    Status serveStream(bool on);
    bool servesStream() const { return stream_; }

    // Hands one chunk of the stream to every client (see the header comment).
    void SendStream2HttpClients(const std::uint8_t* Buffer, std::size_t Count);

    // Looking in, for the console and the tests.
    std::size_t clientCount() const { return slClients.size(); }
    // Connections whose request is not answered yet, or whose answer is
    // still going out.
    std::size_t requestsPending() const { return asking_.size(); }
    std::vector<std::string> clientAddresses() const;
    std::size_t backlogBytes(std::size_t index) const { return slClients.at(index)->backlog.bytes(); }
    // Bytes of a packet not yet complete, held for the next chunk (< 188).
    std::size_t heldBytes() const { return FSendBuffer.size(); }
    // Clients closed because they fell too far behind or sent too much.
    std::uint64_t droppedClients() const { return dropped_; }
    // Times accepting paused because the process ran out of descriptors.
    std::uint64_t acceptPauses() const;
    // Any thread: the clients connected now, and every byte the clients'
    // sockets took (header included) since the server was made.
    std::size_t connectedClients() const { return clients_.load(std::memory_order_relaxed); }
    std::uint64_t bytesSent() const { return bytesSent_.load(std::memory_order_relaxed); }

private:
    struct Client {
        enum class Stage { Request, Answer, Stream };
        Stage stage = Stage::Stream;
        std::string address;
        std::unique_ptr<ClientSocket> socket;
        ClientBacklog backlog;
        std::size_t receivedBytes = 0;
        std::string request; // the request's bytes while they are read
        std::chrono::steady_clock::time_point since{};
    };

    void ClientReadable(ClientSocket& socket) override;
    void ClientWritable(ClientSocket& socket) override;
    void ClientFailed(ClientSocket& socket, int code) override;

    // A request's bytes arrived (or its wait is over): answers it once its
    // header is whole.
    void readRequest(Client& client);
    void answerRequest(Client& client, bool waitOver);
    void startStream(Client& client);
    // A request in an HLS folder, or for a path of a server without stream.
    void answerFile(Client& client, const MonitorRequest& request, const HlsFile& file);
    // Queues a whole answer and closes the connection once it went out.
    void answer(Client& client, int status, const std::string& text, std::string_view extraHeaders = {});
    void closeAsking(Client& client);
    void checkWaitingRequests();

    Client* find(const ClientSocket& socket) const;
    std::size_t indexOf(const ClientSocket& socket) const;
    // Sends what the client's socket takes now from its backlog; false when
    // the client failed and is gone.
    bool flush(Client& client);
    void closeEntry(std::size_t index, bool log);
    void logStop(const std::string& address);
    void scheduleCleanup();

    HttpStreamerOptions options_;
    std::uint16_t port_ = 0;
    bool stream_ = true;
    std::vector<HlsRoute> hls_;
    std::vector<std::unique_ptr<Client>> slClients;
    // Connections in the Request and Answer stages.
    std::vector<std::unique_ptr<Client>> asking_;
    QTimer* requestTimer_ = nullptr;
    std::unordered_map<const ClientSocket*, Client*> bySocket_;
    std::vector<std::uint8_t> FSendBuffer;
    // Closed connections whose objects may still be on the call stack.
    std::vector<std::unique_ptr<ClientSocket>> closed_;
    bool cleanupPending_ = false;
    std::uint64_t dropped_ = 0;
    std::atomic<std::size_t> clients_{0};
    std::atomic<std::uint64_t> bytesSent_{0};
    std::unique_ptr<SocketPoller> poller_;
    std::unique_ptr<StreamListener> listener_;
};

} // namespace tv
