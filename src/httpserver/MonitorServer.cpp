/*
 * Runs the monitoring HTTP server on its own QThread. start creates that thread and an anchor
 * QObject that lives on it, then builds Connections there, where it listens, reads and parses
 * requests and answers them with pages or with a control handler's reply. ReplyRoute, shared under
 * a mutex, carries a handler's later answer back to the server thread and is cut by the destructor
 * before anything is torn down. A timer on the anchor sweeps connections past their deadline.
 */
#include "httpserver/MonitorServer.h"

#include "common/ThreadCall.h"
#include "httpserver/ClientSocket.h"
#include "httpserver/ClientSocketEvents.h"
#include "httpserver/MonitorRequest.h"
#include "httpserver/SocketPoller.h"
#include "httpserver/StreamListener.h"
#include "platform/ThreadName.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <list>
#include <mutex>

namespace tv {

namespace {
// Used both as the QThread's object name and as the operating system's thread name.
constexpr const char* kThreadName = "tv-monitor";
// Deadlines are checked on this period, so a 5000 ms timeout takes effect 5000 to 5250 ms after it
// starts.
constexpr int kSweepMs = 250;
} // namespace

// How a control handler's answer finds its way back to the server's
// thread; cut when the server goes.
struct MonitorServer::ReplyRoute {
    // Held while anchor is read or changed, so an Answer on another thread cannot post to an
    // anchor that is being destroyed.
    std::mutex lock;
    QObject* anchor = nullptr;       // protected by lock
    // Set in start and cleared in the destructor, both on the server thread, which is the only
    // place deliveries read it.
    Connections* connections = nullptr;
};

// Everything that lives on the server's thread.
class MonitorServer::Connections final : private ClientSocketEvents {
public:
    using Clock = std::chrono::steady_clock;

    // gate_ is declared after control_, so control_ is already set when the gate is built from its
    // token and rates.
    Connections(MonitorServer& owner, Options options, Pages pages, Control control)
        : owner_(owner), options_(std::move(options)), pages_(std::move(pages)), control_(std::move(control)),
          gate_(control_.token, control_.perSecond, control_.burst)
    {
    }

    ~Connections()
    {
        // The listener goes first so that no new client is accepted while the open ones are being
        // closed.
        listener_.reset();
        for (auto& c : open_)
            c.socket->close();
        open_.clear();
    }

    // Must run on the server thread: the poller, the listener and the sweep timer all belong to
    // it. The timer is a child of the anchor and is destroyed with it.
    Status listen(QObject* anchor)
    {
        auto poller = SocketPoller::create();
        if (!poller)
            return fail(poller.error());
        poller_ = std::move(poller).value();
        auto listener = StreamListener::listenOn(options_.host, options_.port, *poller_,
                                                 [this](std::unique_ptr<ClientSocket> s) { accept(std::move(s)); });
        if (!listener)
            return fail(listener.error());
        listener_ = std::move(listener).value();
        sweep_ = new QTimer(anchor);
        sweep_->setInterval(kSweepMs);
        QObject::connect(sweep_, &QTimer::timeout, anchor, [this] { dropExpired(); });
        sweep_->start();
        return {};
    }

    std::uint16_t port() const { return listener_->port(); }
    std::vector<std::string> addresses() const { return listener_->addresses(); }
    void setRoute(std::shared_ptr<ReplyRoute> route) { route_ = std::move(route); }

    // A control handler's answer to connection `id`, on this thread.
    void deliver(std::uint64_t id, const Reply& reply)
    {
        // A linear search by id; a connection that was closed in the meantime is not found.
        auto it = std::find_if(open_.begin(), open_.end(), [&](const Connection& c) { return c.id == id; });
        // waiting is already false when the sweep has answered 503.
        if (it == open_.end() || !it->waiting)
            return;   // its time was up
        it->waiting = false;
        answer(it, monitorResponse(reply.status, kJson, reply.body, false));
    }

private:
    static constexpr const char* kText = "text/plain; charset=utf-8";
    static constexpr const char* kJson = "application/json";

    // request collects the bytes read; once answering is set, response and sent track how much of
    // the reply has gone out.
    struct Connection {
        std::unique_ptr<ClientSocket> socket;
        std::uint64_t id = 0;
        std::string request;
        std::string response;
        std::size_t sent = 0;
        bool answering = false;
        bool waiting = false;   // for the control handler's answer
        Clock::time_point deadline;
    };

    void accept(std::unique_ptr<ClientSocket> socket)
    {
        // Connections over the limit are closed without a reply and counted as dropped.
        if (open_.size() >= options_.maxClients) {
            socket->close();
            ++owner_.dropped_;
            return;
        }
        // Ids start at 1 and are never reused while the server lives, so a late reply cannot reach
        // a newer connection.
        open_.push_back(Connection{std::move(socket), ++lastId_, {}, {}, 0, false, false,
                                   Clock::now() + options_.clientTimeout});
        Connection& c = open_.back();
        c.socket->setEvents(this);
        // The request may be there already.
        ClientReadable(*c.socket);
    }

    std::list<Connection>::iterator find(const ClientSocket& socket)
    {
        return std::find_if(open_.begin(), open_.end(), [&](const Connection& c) { return c.socket.get() == &socket; });
    }

    // The iterator is invalid afterwards, so every caller returns right after close.
    void close(std::list<Connection>::iterator it)
    {
        // Clearing the events first keeps this socket from calling back into a connection that no
        // longer exists.
        it->socket->setEvents(nullptr);
        it->socket->close();
        // The socket may be the one whose event is being handled: it goes
        // once the event is over.
        retired_.push_back(std::move(it->socket));
        open_.erase(it);
        // The retired sockets are destroyed on a later turn of the event loop, after the current
        // handler has returned.
        QTimer::singleShot(0, sweep_, [this] { retired_.clear(); });
    }

    void ClientReadable(ClientSocket& socket) override
    {
        auto it = find(socket);
        if (it == open_.end())
            return;
        Connection& c = *it;
        // Once a reply is chosen or awaited, further input is thrown away; an error or the peer
        // closing ends the connection, and a pending handler reply then finds no id.
        if (c.answering || c.waiting) {
            // Whatever comes after the request is not read.
            const ReadOutcome in = socket.discardIncoming(kMaxRequestBytes);
            if (in.error || in.peerClosed)
                close(it);
            return;
        }
        // Room for the longest header, its four-byte terminator and the longest body; with the
        // defaults 8192 + 4 + 4096 = 12292. The min keeps the subtraction from wrapping when the
        // buffer is already at the limit.
        const std::size_t limit = kMaxRequestBytes + 4 + options_.maxBodyBytes;
        const ReadOutcome in = socket.readIncoming(c.request, limit + 1 - std::min(limit, c.request.size()));
        if (in.error) {
            close(it);
            return;
        }
        MonitorRequest r = parseMonitorRequest(c.request, kMaxRequestBytes, options_.maxBodyBytes);
        switch (r.verdict) {
        case MonitorRequest::Verdict::Incomplete:
            // A client that leaves before finishing its request gets no reply.
            if (in.peerClosed)
                close(it);
            return;
        case MonitorRequest::Verdict::Bad:
            answer(it, monitorResponse(400, kText, "Bad request\n", false));
            return;
        case MonitorRequest::Verdict::TooLarge:
            answer(it, monitorResponse(431, kText, "Request too large\n", false));
            return;
        case MonitorRequest::Verdict::BodyTooLarge:
            answer(it, monitorResponse(413, kText, "Body too large\n", false));
            return;
        case MonitorRequest::Verdict::LengthRequired:
            answer(it, monitorResponse(411, kText, "A body needs Content-Length\n", false));
            return;
        case MonitorRequest::Verdict::Complete:
            break;
        }
        const bool head = r.method == "HEAD";
        // rfind at position 0 tests for the prefix; with no control handler every /api/ path is
        // treated like any other path.
        const bool api = control_.call && r.path.rfind(kApiPrefix, 0) == 0;
        if (r.method == "POST" && api) {
            call(it, std::move(r));
            return;
        }
        // A POST outside /api/, or any POST when there is no handler, ends up here.
        if (r.method != "GET" && !head) {
            answer(it, monitorResponse(405, kText, "Only GET and HEAD\n", false, "Allow: GET, HEAD\r\n"));
            return;
        }
        // Without a pages function every GET and HEAD is answered 404.
        std::optional<Page> page = pages_ ? pages_(r.path) : std::nullopt;
        if (!page)
            answer(it, monitorResponse(404, kText, "Not found\n", head));
        else
            answer(it, monitorResponse(page->status, page->contentType, page->body, head, page->extraHeaders));
    }

    void call(std::list<Connection>::iterator it, MonitorRequest r)
    {
        // Built before the gate because refused needs it; r.authorization is still intact, since
        // only path and body were moved.
        Call request{std::move(r.path), std::move(r.body), it->socket->remoteAddress()};
        switch (gate_.admit(r.authorization)) {
        case ApiGate::Verdict::TooMany:
            // Rate-limited requests are counted but not reported to refused.
            ++owner_.limited_;
            answer(it, monitorResponse(429, kJson, "{\"error\":\"too many requests\"}\n", false,
                                       "Retry-After: 1\r\n"));
            return;
        case ApiGate::Verdict::Unauthorized:
            if (control_.refused)
                control_.refused(request, r.authorization.empty() ? "no token" : "wrong token");
            answer(it, monitorResponse(401, kJson, "{\"error\":\"a valid token is needed\"}\n", false,
                                       "WWW-Authenticate: Bearer\r\n"));
            return;
        case ApiGate::Verdict::Pass:
            break;
        }
        // Set before handing off, so that deliver accepts the reply and the sweep knows to answer
        // 503 instead of dropping the connection.
        it->waiting = true;
        // The lambda holds the route and the id, not this or an iterator, so a reply that comes
        // after the connection or the server has gone does nothing.
        control_.call(std::move(request), [route = route_, id = it->id](Reply reply) {
            // Posting while holding the lock means the destructor, which clears anchor under the
            // same lock, cannot destroy the anchor between this check and the post.
            std::lock_guard guard(route->lock);
            if (!route->anchor)
                return;
            postTo(route->anchor, [route, id, reply = std::move(reply)] {
                // Runs on the server's thread, where the route is cut.
                if (route->connections)
                    route->connections->deliver(id, reply);
            });
        });
    }

    // Counted as answered as soon as the reply is chosen, even if sending it fails later.
    void answer(std::list<Connection>::iterator it, std::string response)
    {
        it->answering = true;
        it->response = std::move(response);
        ++owner_.answered_;
        ClientWritable(*it->socket);
    }

    // Example: a 300-byte reply sent as 200 bytes then 100 asks for another writable event after
    // the first send and closes after the second.
    void ClientWritable(ClientSocket& socket) override
    {
        auto it = find(socket);
        if (it == open_.end() || !it->answering)
            return;
        Connection& c = *it;
        const ByteView rest(reinterpret_cast<const std::uint8_t*>(c.response.data()) + c.sent,
                            c.response.size() - c.sent);
        const SendOutcome out = socket.sendNow(std::span<const ByteView>(&rest, 1));
        if (out.error) {
            close(it);
            return;
        }
        c.sent += out.sent;
        if (c.sent >= c.response.size())
            close(it);
        else
            socket.setWantWritable(true);
    }

    void ClientFailed(ClientSocket& socket, int) override
    {
        auto it = find(socket);
        if (it != open_.end())
            close(it);
    }

    // next is taken before the body runs because close erases it; in a std::list, erasing one
    // element leaves the others' iterators valid.
    void dropExpired()
    {
        const auto now = Clock::now();
        for (auto it = open_.begin(); it != open_.end();) {
            auto next = std::next(it);
            if (now >= it->deadline && it->waiting) {
                // The engine did not answer in time: it may still act.
                it->waiting = false;
                // The 503 gets one more timeout to be sent; a connection still not done after that
                // is dropped on a later sweep.
                it->deadline = now + options_.clientTimeout;
                answer(it, monitorResponse(503, kJson, "{\"error\":\"no answer in time; the action may still follow\"}\n",
                                           false));
            } else if (now >= it->deadline) {
                ++owner_.dropped_;
                close(it);
            }
            it = next;
        }
    }

    MonitorServer& owner_;
    Options options_;
    Pages pages_;
    Control control_;
    ApiGate gate_;
    std::shared_ptr<ReplyRoute> route_;
    std::uint64_t lastId_ = 0;
    std::unique_ptr<SocketPoller> poller_;
    std::unique_ptr<StreamListener> listener_;
    std::list<Connection> open_;
    // Sockets closed during one of their own events are kept here until the next turn of the event
    // loop.
    std::vector<std::unique_ptr<ClientSocket>> retired_;
    QTimer* sweep_ = nullptr;
};

Result<std::unique_ptr<MonitorServer>> MonitorServer::start(Options options, Pages pages)
{
    // An empty Control has no call, so every POST is answered 405.
    return start(std::move(options), std::move(pages), Control{});
}

Result<std::unique_ptr<MonitorServer>> MonitorServer::start(Options options, Pages pages, Control control)
{
    // The constructor is private, so make_unique cannot reach it.
    std::unique_ptr<MonitorServer> self(new MonitorServer);
    self->route_ = std::make_shared<ReplyRoute>();
    self->thread_ = std::make_unique<QThread>();
    self->thread_->setObjectName(QString::fromLatin1(kThreadName));
    self->anchor_ = std::make_unique<QObject>();
    self->anchor_->moveToThread(self->thread_.get());
    // The thread must be running before the call below, which runs the lambda on the anchor's
    // thread and waits for its result.
    self->thread_->start();

    MonitorServer* raw = self.get();
    std::string error;
    const bool listening = CallGate().call(
        self->anchor_.get(),
        [raw, &options, &pages, &control, &error] {
            platform::setCurrentThreadName(kThreadName);
            auto connections =
                std::make_unique<Connections>(*raw, std::move(options), std::move(pages), std::move(control));
            connections->setRoute(raw->route_);
            if (auto ok = connections->listen(raw->anchor_.get()); !ok) {
                error = ok.error();
                return false;
            }
            raw->port_ = connections->port();
            raw->addresses_ = connections->addresses();
            raw->connections_ = std::move(connections);
            // The route is published last, only after listening has succeeded.
            std::lock_guard guard(raw->route_->lock);
            raw->route_->anchor = raw->anchor_.get();
            raw->route_->connections = raw->connections_.get();
            return true;
        },
        false);
    if (!listening) {
        self->thread_->quit();
        self->thread_->wait();
        // The error is empty when the lambda never ran, so the call's false fallback was returned.
        return fail(error.empty() ? "the monitoring thread did not start" : error);
    }
    return self;
}

// Order matters: the route is cut first so later Answers do nothing; then the connections and the
// anchor with its timer are destroyed on their own thread; and only then is the thread stopped.
// When start failed the thread is no longer running and all of this is skipped.
MonitorServer::~MonitorServer()
{
    if (thread_ && thread_->isRunning()) {
        // The connections and their sockets end on their own thread.
        CallGate().call(
            anchor_.get(),
            [this] {
                {
                    std::lock_guard guard(route_->lock);
                    route_->anchor = nullptr;
                    route_->connections = nullptr;
                }
                connections_.reset();
                anchor_.reset();
                return true;
            },
            false);
        thread_->quit();
        thread_->wait();
    }
}

} // namespace tv
