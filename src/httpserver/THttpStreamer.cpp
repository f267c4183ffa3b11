/*
 * Serves one live MPEG transport stream, and optionally HLS files, to HTTP clients accepted by a
 * StreamListener on the streamer's own SocketPoller. Each new connection starts in asking_ at the
 * Request stage. readRequest and answerRequest then either move it to slClients to stream, or give
 * it a one-off answer (an error, the HEAD header or an HLS file) and close it once that answer is
 * sent. SendStream2HttpClients fans whole transport-stream packets out to streaming clients,
 * sending directly where possible and queuing a shared chunk otherwise; flush drains those
 * backlogs when sockets become writable. bySocket_ maps every live socket to its Client for the
 * event callbacks, and closed sockets wait in closed_ until a queued cleanup runs after the
 * current event.
 */
#include "httpserver/THttpStreamer.h"

#include "common/LogEvent.h"
#include "httpserver/MonitorRequest.h"
#include "httpserver/SocketPoller.h"
#include "httpserver/StreamListener.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>
#include <cerrno>

namespace tv {

namespace {

// Pieces of a backlog offered to one send.
constexpr std::size_t kViewsPerSend = 64;
// Bytes read (and thrown away) per readable event.
constexpr std::size_t kReadSlice = 4096;
// How often connections waiting for their request are looked at.
constexpr std::chrono::milliseconds kRequestSweep{250};
// Content type of every status answer built by answer().
constexpr std::string_view kAnswerType = "text/plain; charset=utf-8";

// Built once and shared by every streaming and HEAD client. Subtracting 1 from sizeof leaves out
// the terminating null of the character array.
const SharedChunk& headerChunk()
{
    static const SharedChunk chunk = std::make_shared<const std::vector<std::uint8_t>>(
        THttpStreamer::kResponseHeader, THttpStreamer::kResponseHeader + sizeof THttpStreamer::kResponseHeader - 1);
    return chunk;
}

} // namespace

// Listens on every address; the host overload does the work.
Result<std::unique_ptr<THttpStreamer>> THttpStreamer::create(std::uint16_t Port, std::string ATVName,
                                                             HttpStreamerOptions options)
{
    return create({}, Port, std::move(ATVName), options);
}

// Refuses to run without a QCoreApplication, because the poller, the request timer and the cleanup
// all depend on the Qt event loop. The accept callback captures a raw pointer to the streamer.
// This works because the streamer owns the listener and its destructor resets the listener first.
Result<std::unique_ptr<THttpStreamer>> THttpStreamer::create(std::string_view Host, std::uint16_t Port,
                                                             std::string ATVName, HttpStreamerOptions options)
{
    if (!QCoreApplication::instance())
        return fail("the stream server needs the program's event loop");
    auto streamer = std::make_unique<THttpStreamer>(std::move(ATVName), options);
    auto poller = SocketPoller::create();
    if (!poller)
        return fail(poller.error());
    streamer->poller_ = std::move(poller).value();
    THttpStreamer* self = streamer.get();
    auto listener = StreamListener::listenOn(Host, Port, *streamer->poller_,
                                             [self](std::unique_ptr<ClientSocket> socket) {
                                                 self->ServerSocketClientConnect(std::move(socket));
                                             });
    if (!listener)
        return fail(listener.error());
    streamer->listener_ = std::move(listener).value();
    // port_ takes the bound port, which differs from Port when 0 asked for any free one.
    streamer->port_ = streamer->listener_->port();
    return streamer;
}

THttpStreamer::THttpStreamer(std::string ATVName, HttpStreamerOptions options)
    : TVName(std::move(ATVName)), options_(options)
{
    // The request timer exists only when there is an application object; every use of
    // requestTimer_ checks for null.
    if (QCoreApplication::instance()) {
        requestTimer_ = new QTimer(this);
        requestTimer_->setInterval(kRequestSweep);
        connect(requestTimer_, &QTimer::timeout, this, [this] { checkWaitingRequests(); });
    }
}

THttpStreamer::~THttpStreamer()
{
    // Connections leave the poller before it goes.
    listener_.reset();
    // Sockets are closed explicitly before the containers release their Clients.
    for (auto& client : slClients)
        client->socket->close();
    for (auto& client : asking_)
        client->socket->close();
    slClients.clear();
    asking_.clear();
    bySocket_.clear();
    // Frees sockets still parked for a queued cleanup, which does not run once its context object
    // is destroyed.
    closed_.clear();
}

std::vector<std::string> THttpStreamer::clientAddresses() const
{
    std::vector<std::string> out;
    out.reserve(slClients.size());
    for (const auto& client : slClients)
        out.push_back(client->address);
    return out;
}

std::vector<std::string> THttpStreamer::listenAddresses() const
{
    return listener_ ? listener_->addresses() : std::vector<std::string>{};
}

std::uint64_t THttpStreamer::acceptPauses() const
{
    return listener_ ? listener_->pauses() : 0;
}

// Every accepted connection starts in asking_ at the Request stage. since marks the start of its
// requestWait deadline.
void THttpStreamer::ServerSocketClientConnect(std::unique_ptr<ClientSocket> Socket)
{
    auto client = std::make_unique<Client>();
    client->stage = Client::Stage::Request;
    client->address = Socket->remoteAddress();
    client->socket = std::move(Socket);
    client->since = std::chrono::steady_clock::now();
    client->socket->setEvents(this);
    bySocket_[client->socket.get()] = client.get();
    asking_.push_back(std::move(client));
    // Reads at once, in case the request arrived together with the connection.
    readRequest(*asking_.back());
}

void THttpStreamer::readRequest(Client& client)
{
    // The smaller of the two limits bounds the header buffer. Example: limits of 8192 and 4096
    // give 4096. With 4000 bytes already held, room is 97, so a 4097th byte can arrive and show
    // the parser that the header is too long.
    const std::size_t limit = std::min(options_.maxRequestHeaderBytes, options_.maxRequestBytes);
    // One byte beyond the limit tells a header that is too long.
    const std::size_t room = client.request.size() <= limit ? limit + 1 - client.request.size() : 0;
    const ReadOutcome in = client.socket->readIncoming(client.request, room);
    // A read error, or a peer that closes before sending anything, ends the connection without an
    // answer.
    if (in.error != 0 || (in.peerClosed && client.request.empty())) {
        closeAsking(client);
        return;
    }
    // peerClosed counts as the end of the wait, so an incomplete request gets its final answer now
    // instead of waiting for the timer.
    answerRequest(client, in.peerClosed);
}

// waitOver is true when the peer has closed or requestWait has expired. The cases are checked in
// this order: incomplete header, oversized header, non-HTTP input, HLS file, then the stream for
// GET, the header only for HEAD, and 405 for anything else.
void THttpStreamer::answerRequest(Client& client, bool waitOver)
{
    const std::size_t limit = std::min(options_.maxRequestHeaderBytes, options_.maxRequestBytes);
    const MonitorRequest request = parseMonitorRequest(client.request, limit);
    using Verdict = MonitorRequest::Verdict;
    if (request.verdict == Verdict::Incomplete) {
        if (!waitOver) {
            // The sweep runs only while some client waits; checkWaitingRequests stops it again.
            if (requestTimer_ && !requestTimer_->isActive())
                requestTimer_->start();
            return;
        }
        // Nothing at all: a plain TCP reader, which gets the stream.
        if (client.request.empty() && stream_) {
            startStream(client);
            return;
        }
        answer(client, 408,
               "The request's header did not end within " + std::to_string(options_.requestWait.count()) + " ms.\n");
        return;
    }
    // Counts the header toward maxRequestBytes. ClientReadable keeps adding to this count for the
    // rest of the connection.
    client.receivedBytes = client.request.size();
    if (request.verdict == Verdict::TooLarge) {
        answer(client, 431, "The request's header is longer than " + std::to_string(limit) + " bytes.\n");
        return;
    }
    // An empty method means the parser found no HTTP/1.x request line.
    if (request.method.empty()) {
        answer(client, 400, "This is not an HTTP/1.x request; the stream is read with GET.\n");
        return;
    }
    // A path inside a served HLS folder gets the file. With the stream off, every path goes to
    // answerFile, so a path that matches no file gets 404 there.
    if (const HlsFile file = findHlsFile(request.path, hls_); file.inFolder || !stream_) {
        answerFile(client, request, file);
        return;
    }
    // Every other path is the stream; a body that comes with a GET is read
    // and thrown away like anything else the client sends.
    if (request.method == "GET") {
        startStream(client);
        return;
    }
    if (request.method == "HEAD") {
        // HEAD gets only the stream's header, and the connection closes once that header is sent,
        // either here or later from ClientWritable.
        client.stage = Client::Stage::Answer;
        client.backlog.push(headerChunk());
        // flush returns false only after it has already closed the client on a send error, so
        // closeAsking runs only for a client that still exists.
        if (flush(client) && client.backlog.empty())
            closeAsking(client);
        return;
    }
    answer(client, 405,
           "This is a live MPEG transport stream, read with GET (HEAD gives its header only); " + request.method +
               " is not served here.\n",
           "Allow: GET, HEAD\r\n");
}

// Serves only GET and HEAD. The header carries Content-Length and Connection: close, and the body
// is the window's shared chunk, queued as it is.
void THttpStreamer::answerFile(Client& client, const MonitorRequest& request, const HlsFile& file)
{
    const bool head = request.method == "HEAD";
    if (!head && request.method != "GET") {
        answer(client, 405, "HLS files are read with GET or HEAD; " + request.method + " is not served here.\n",
               "Allow: GET, HEAD\r\n");
        return;
    }
    // A route without a window, or a name the window does not hold, gives a null chunk and so a
    // 404.
    const SharedChunk bytes = file.window ? file.window->find(file.name) : SharedChunk();
    if (!bytes) {
        answer(client, 404, "No such file here.\n");
        return;
    }
    std::string header = "HTTP/1.1 200 OK\r\nContent-Type: ";
    header += HlsWindow::contentType(file.name);
    header += "\r\nContent-Length: " + std::to_string(bytes->size()) + "\r\nCache-Control: ";
    header += file.window->cacheControl(file.name);
    header += "\r\nConnection: close\r\n\r\n";
    client.stage = Client::Stage::Answer;
    client.backlog.push(std::make_shared<const std::vector<std::uint8_t>>(header.begin(), header.end()));
    // HEAD, or an empty file, sends the header only.
    if (!head && !bytes->empty())
        client.backlog.push(bytes);
    if (flush(client) && client.backlog.empty())
        closeAsking(client);
}

// Refuses a playlist at the root folder while the stream is on, because the stream takes every
// path outside HLS folders. Also refuses a second output in a folder that is already served.
Status THttpStreamer::serveHls(std::string_view playlistPath, std::shared_ptr<const HlsWindow> window)
{
    HlsRoute route = HlsRoute::at(playlistPath, std::move(window));
    if (route.folder == "/" && stream_)
        return fail("port " + std::to_string(port_) +
                    " serves the transport stream at every other path: give the playlist a folder of its own "
                    "(/hls/index.m3u8)");
    for (const HlsRoute& r : hls_)
        if (r.folder == route.folder)
            return fail("port " + std::to_string(port_) + " serves another HLS output in " + route.folder +
                        " already: give each playlist a folder of its own");
    hls_.push_back(std::move(route));
    return {};
}

// Applies serveHls's root check from the other side: turning the stream on is refused while a
// playlist is served at "/". Turning it off always succeeds.
Status THttpStreamer::serveStream(bool on)
{
    if (on && std::any_of(hls_.begin(), hls_.end(), [](const HlsRoute& r) { return r.folder == "/"; }))
        return fail("port " + std::to_string(port_) +
                    " serves an HLS playlist at its root folder: give the playlist a folder of its own "
                    "(/hls/index.m3u8)");
    stream_ = on;
    return {};
}

// Moves the client from asking_ to slClients. Its bySocket_ entry stays valid because the Client
// object itself does not move. The request buffer is released, and its size is kept in
// receivedBytes for the later limit check.
void THttpStreamer::startStream(Client& client)
{
    const auto it = std::find_if(asking_.begin(), asking_.end(), [&](const auto& c) { return c.get() == &client; });
    std::unique_ptr<Client> moved = std::move(*it);
    asking_.erase(it);
    moved->stage = Client::Stage::Stream;
    moved->receivedBytes = moved->request.size();
    moved->request = {};
    WriteEventLog(moved->address + " play " + TVName, kEventLogSuccess);
    moved->backlog.push(headerChunk());
    Client& streaming = *moved;
    slClients.push_back(std::move(moved));
    // clients_ mirrors slClients.size() and is stored again wherever that vector changes.
    clients_.store(slClients.size(), std::memory_order_relaxed);
    // The header goes out at once. Stream data comes with the next SendStream2HttpClients call,
    // which queues behind any header bytes still held.
    flush(streaming);
}

// Ends the request stage with a complete text answer. The connection closes once the backlog has
// been sent.
void THttpStreamer::answer(Client& client, int status, const std::string& text, std::string_view extraHeaders)
{
    client.stage = Client::Stage::Answer;
    const std::string whole = monitorResponse(status, kAnswerType, text, false, extraHeaders);
    client.backlog.push(std::make_shared<const std::vector<std::uint8_t>>(whole.begin(), whole.end()));
    if (flush(client) && client.backlog.empty())
        closeAsking(client);
}

// Does nothing for a client that is not in asking_. The bySocket_ entry and the socket's events
// are removed first, so no callback can reach the Client being freed. The socket itself waits in
// closed_, because the current event may be on it.
void THttpStreamer::closeAsking(Client& client)
{
    const auto it = std::find_if(asking_.begin(), asking_.end(), [&](const auto& c) { return c.get() == &client; });
    if (it == asking_.end())
        return;
    std::unique_ptr<Client> gone = std::move(*it);
    asking_.erase(it);
    bySocket_.erase(gone->socket.get());
    gone->socket->setEvents(nullptr);
    // What the client still sends is read first, so that closing does not
    // reset the connection before it read the answer.
    gone->socket->discardIncoming(kReadSlice);
    gone->socket->close();
    closed_.push_back(std::move(gone->socket));
    scheduleCleanup();
}

// Due clients are collected first because answerRequest can remove them from asking_ while it is
// being walked. Example: with requestWait of 2000 ms, a client that connected 2100 ms ago gets a
// 408, or gets the stream if it sent nothing and the stream is on.
void THttpStreamer::checkWaitingRequests()
{
    const auto now = std::chrono::steady_clock::now();
    std::vector<Client*> due;
    for (const auto& client : asking_)
        if (client->stage == Client::Stage::Request && now - client->since >= options_.requestWait)
            due.push_back(client.get());
    for (Client* client : due)
        answerRequest(*client, true);
    // Stops the timer once no client is still at the Request stage; answerRequest starts it again
    // when needed.
    if (requestTimer_ && std::none_of(asking_.begin(), asking_.end(), [](const auto& c) {
            return c->stage == Client::Stage::Request;
        }))
        requestTimer_->stop();
}

void THttpStreamer::ServerSocketClientDisconnect(ClientSocket& Socket)
{
    // A client that is not streaming is closed quietly. A streaming client is removed and its stop
    // is logged here, because RemoveClient closes without logging.
    if (Client* client = find(Socket); client && client->stage != Client::Stage::Stream) {
        closeAsking(*client);
        return;
    }
    const std::string address = Socket.remoteAddress();
    RemoveClient(Socket);
    logStop(address);
}

void THttpStreamer::ServerSocketClientError(ClientSocket& Socket, int& ErrorCode)
{
    // ErrorCode is cleared, and the error is then handled the same way as a disconnect.
    ErrorCode = 0;
    if (Client* client = find(Socket); client && client->stage != Client::Stage::Stream) {
        closeAsking(*client);
        return;
    }
    const std::string address = Socket.remoteAddress();
    RemoveClient(Socket);
    logStop(address);
}

// Adds a socket straight to the streaming list, with no request stage and no header sent.
void THttpStreamer::AddClient(std::unique_ptr<ClientSocket> Socket)
{
    auto client = std::make_unique<Client>();
    client->address = Socket->remoteAddress();
    client->socket = std::move(Socket);
    client->socket->setEvents(this);
    bySocket_[client->socket.get()] = client.get();
    slClients.push_back(std::move(client));
    clients_.store(slClients.size(), std::memory_order_relaxed);
}

void THttpStreamer::RemoveClient(const ClientSocket& Socket)
{
    const std::size_t index = indexOf(Socket);
    if (index < slClients.size())
        closeEntry(index, false);
}

// Closes waiting clients at once, then gives each streaming client one last flush before closing
// it. When flush fails, it has already removed that client through the error path, so the loop
// still ends.
void THttpStreamer::RemoveAllClients()
{
    while (!asking_.empty())
        closeAsking(*asking_.back());
    while (!slClients.empty()) {
        // What the socket takes now still reaches the client: the kernel
        // delivers it before the end of the connection.
        if (flush(*slClients.back()))
            closeEntry(slClients.size() - 1, true);
    }
}

// Example, if kTsPacketBytes is 188: with 100 bytes held and Count 300, the buffer holds 400, n is
// 376, and 24 bytes stay for the next call.
void THttpStreamer::SendStream2HttpClients(const std::uint8_t* Buffer, std::size_t Count)
{
    if (Count == 0)
        return;
    // The held bytes always continue the stream just before this chunk, with
    // or without clients, so every fan-out starts on a packet boundary.
    FSendBuffer.insert(FSendBuffer.end(), Buffer, Buffer + Count);
    const std::size_t n = FSendBuffer.size() / kTsPacketBytes * kTsPacketBytes;
    if (n == 0)
        return;

    SharedChunk shared; // made only when some client cannot take it all now
    // Clients with an empty backlog are offered the bytes straight from FSendBuffer, without a
    // copy.
    const ByteView whole(FSendBuffer.data(), n);
    for (std::size_t i = 0; i < slClients.size();) {
        Client& client = *slClients[i];
        // A disconnected client is dropped without advancing i, because erasing it shifts the next
        // client into this index.
        if (!client.socket->connected()) {
            closeEntry(i, true);
            continue;
        }
        std::size_t taken = 0;
        // A client that already has queued data gets nothing sent directly, so new bytes never
        // overtake its backlog.
        if (client.backlog.empty()) {
            const SendOutcome out = client.socket->sendNow(std::span<const ByteView>(&whole, 1));
            if (out.error != 0) {
                int code = out.error;
                ServerSocketClientError(*client.socket, code);
                // The error handler removed this client from slClients, so i already names the
                // next one.
                continue;
            }
            taken = out.sent;
            bytesSent_.fetch_add(taken, std::memory_order_relaxed);
        }
        if (taken < n) {
            // One copy of the chunk is shared by every client that must queue it; each keeps its
            // own offset, taken.
            if (!shared)
                shared = std::make_shared<const std::vector<std::uint8_t>>(FSendBuffer.begin(), FSendBuffer.begin() + n);
            const bool wasEmpty = client.backlog.empty();
            client.backlog.push(shared, taken);
            // A client whose backlog grows past maxBacklogBytes cannot keep up with the live
            // stream. It is dropped and counted in dropped_.
            if (client.backlog.bytes() > options_.maxBacklogBytes) {
                ++dropped_;
                closeEntry(i, true);
                continue;
            }
            // Writable events are requested only when the backlog goes from empty to non-empty;
            // flush turns them off once it drains.
            if (wasEmpty)
                client.socket->setWantWritable(true);
        }
        ++i;
    }
    // Only the whole packets are removed; a partial packet at the end stays for the next call.
    FSendBuffer.erase(FSendBuffer.begin(), FSendBuffer.begin() + n);
}

// Request-stage clients read into their header. Afterwards everything the client sends is read and
// thrown away but counted, so a client that keeps sending past maxRequestBytes is dropped.
void THttpStreamer::ClientReadable(ClientSocket& socket)
{
    Client* client = find(socket);
    if (!client)
        return;
    if (client->stage == Client::Stage::Request) {
        readRequest(*client);
        return;
    }
    const ReadOutcome in = socket.discardIncoming(kReadSlice);
    if (in.error != 0) {
        int code = in.error;
        ServerSocketClientError(socket, code);
        return;
    }
    if (in.peerClosed) {
        ServerSocketClientDisconnect(socket);
        return;
    }
    client->receivedBytes += in.bytes;
    if (client->receivedBytes > options_.maxRequestBytes) {
        ++dropped_;
        if (client->stage == Client::Stage::Answer)
            closeAsking(*client);
        else
            closeEntry(indexOf(socket), true);
    }
}

void THttpStreamer::ClientWritable(ClientSocket& socket)
{
    Client* client = find(socket);
    // An answer connection closes once its last byte is sent; a streaming one just keeps draining
    // its backlog.
    if (client && flush(*client) && client->stage == Client::Stage::Answer && client->backlog.empty())
        closeAsking(*client);
}

void THttpStreamer::ClientFailed(ClientSocket& socket, int code)
{
    if (find(socket))
        ServerSocketClientError(socket, code);
}

// Sends backlog pieces, at most kViewsPerSend per call, until the backlog is empty or a send comes
// up short. Returns false only after a send error, when the client has already been closed and
// must not be touched. Example: three 1000-byte views with 1500 bytes accepted consume the first
// view and half of the second, then wait for writable.
bool THttpStreamer::flush(Client& client)
{
    ByteView views[kViewsPerSend];
    while (!client.backlog.empty()) {
        const std::size_t count = client.backlog.views(views, kViewsPerSend);
        std::size_t offered = 0;
        for (std::size_t i = 0; i < count; ++i)
            offered += views[i].size();
        const SendOutcome out = client.socket->sendNow(std::span<const ByteView>(views, count));
        if (out.error != 0) {
            int code = out.error;
            ServerSocketClientError(*client.socket, code);
            return false;
        }
        client.backlog.consume(out.sent);
        bytesSent_.fetch_add(out.sent, std::memory_order_relaxed);
        if (out.sent < offered)
            break; // the socket is full; wait until it is writable again
    }
    // Writable events are wanted exactly while data remains queued.
    client.socket->setWantWritable(!client.backlog.empty());
    return true;
}

THttpStreamer::Client* THttpStreamer::find(const ClientSocket& socket) const
{
    const auto it = bySocket_.find(&socket);
    return it == bySocket_.end() ? nullptr : it->second;
}

// Returns slClients.size() when the socket belongs to no streaming client; callers check against
// that bound.
std::size_t THttpStreamer::indexOf(const ClientSocket& socket) const
{
    for (std::size_t i = 0; i < slClients.size(); ++i)
        if (slClients[i]->socket.get() == &socket)
            return i;
    return slClients.size();
}

// Removes a streaming client from the list and from bySocket_, cuts its events and closes its
// socket. The socket object itself outlives the call in closed_.
void THttpStreamer::closeEntry(std::size_t index, bool log)
{
    std::unique_ptr<Client> client = std::move(slClients[index]);
    slClients.erase(slClients.begin() + static_cast<std::ptrdiff_t>(index));
    clients_.store(slClients.size(), std::memory_order_relaxed);
    bySocket_.erase(client->socket.get());
    client->socket->setEvents(nullptr);
    client->socket->close();
    if (log)
        logStop(client->address);
    // The socket may be the one whose event is being handled right now.
    closed_.push_back(std::move(client->socket));
    scheduleCleanup();
}

void THttpStreamer::logStop(const std::string& address)
{
    WriteEventLog(address + " stop " + TVName, kEventLogSuccess);
}

// Queues at most one cleanup at a time. The cleanup runs from the event loop after the current
// callback returns and frees every socket parked in closed_ by then. Without an application
// object, sockets stay parked until the streamer is destroyed.
void THttpStreamer::scheduleCleanup()
{
    if (cleanupPending_ || !QCoreApplication::instance())
        return;
    cleanupPending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            cleanupPending_ = false;
            closed_.clear();
        },
        Qt::QueuedConnection);
}

} // namespace tv
