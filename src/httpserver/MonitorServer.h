#pragma once
// MonitorServer: the engine's small HTTP server for the station's
// monitoring, apart from the stream's port. It serves the pages its owner
// names (the engine: the wall's page, its picture, /metrics and /status) to
// GET and HEAD requests and answers everything else with 404 (405 for other
// methods); each connection carries one request and is closed after the
// answer.
//
// With a Control, POST requests under /api/ go to the owner's control
// handler, once they pass the ApiGate: a rate shared by every client, then
// "Authorization: Bearer TOKEN". A request refused (401) is told to the
// owner's `refused`; one over the rate is answered 429 and only counted.
// The handler answers later, from any thread, through the Answer it is
// given; the connection waits for it until its time is up (then 503).
//
// It runs on a thread of its own ("tv-monitor") with its own event loop, so
// neither a slow client nor a flood of them can touch the main thread or the
// stream. Requests are read defensively: at most kMaxRequestBytes of header
// and kMaxBodyBytes of body, at most kMaxClients connections at once (more
// are closed at once), and a connection that has not been answered and sent
// within kClientTimeout is dropped.
//
// The page and control functions run on the server's thread and must not
// block (the engine's render an immutable snapshot, or post to the engine's
// thread). Created and destroyed by its owner on one thread; destruction
// closes every connection and ends the thread; an Answer called after that
// is dropped.

#include "httpserver/ApiGate.h"
#include "platform/Result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QThread;
class QObject;

namespace tv {

class MonitorServer {
public:
    static constexpr std::size_t kMaxRequestBytes = 8192;
    static constexpr std::size_t kMaxBodyBytes = 4096;
    static constexpr std::string_view kApiPrefix = "/api/";
    static constexpr std::size_t kMaxClients = 32;
    static constexpr std::chrono::milliseconds kClientTimeout{5000};

    struct Page {
        Page() = default;
        Page(std::string type, std::string text, int code = 200, std::string headers = {})
            : contentType(std::move(type)), body(std::move(text)), status(code), extraHeaders(std::move(headers))
        {
        }
        std::string contentType;
        std::string body;
        int status = 200;
        std::string extraHeaders;   // whole lines, each ending "\r\n"
    };
    // The page at `path`, or nothing (404).
    using Pages = std::function<std::optional<Page>(std::string_view path)>;

    struct Options {
        std::string host = "127.0.0.1";   // see StreamListener: "" or "0.0.0.0" for everywhere
        std::uint16_t port = 0;           // 0: any free port
        std::size_t maxClients = kMaxClients;
        std::chrono::milliseconds clientTimeout = kClientTimeout;
        std::size_t maxBodyBytes = kMaxBodyBytes;
    };

    // One authorised control request.
    struct Call {
        std::string path;   // "/api/pin"
        std::string body;   // as sent (at most kMaxBodyBytes)
        std::string peer;   // the client's address
    };
    // Its answer: a JSON body with its status.
    struct Reply {
        int status = 200;
        std::string body;
    };
    // Any thread, once; after the server has gone it does nothing.
    using Answer = std::function<void(Reply)>;
    struct Control {
        std::string token;   // the bearer token; empty: every request is refused
        std::function<void(Call call, Answer answer)> call;
        // A request refused for its token (server thread): who and why.
        std::function<void(const Call& call, const std::string& why)> refused;
        double perSecond = ApiGate::kPerSecond;
        double burst = ApiGate::kBurst;
    };

    // Starts the thread and listens; the error says why listening failed.
    // Without a control handler every POST is 405.
    static Result<std::unique_ptr<MonitorServer>> start(Options options, Pages pages, Control control);
    static Result<std::unique_ptr<MonitorServer>> start(Options options, Pages pages);
    ~MonitorServer();
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::vector<std::string>& addresses() const { return addresses_; }
    // Any thread.
    std::uint64_t answered() const { return answered_; }
    std::uint64_t dropped() const { return dropped_; }
    // Control requests answered 429 for their rate.
    std::uint64_t limited() const { return limited_; }

private:
    class Connections;
    struct ReplyRoute;
    MonitorServer() = default;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> anchor_;
    std::unique_ptr<Connections> connections_;
    std::shared_ptr<ReplyRoute> route_;
    std::uint16_t port_ = 0;
    std::vector<std::string> addresses_;
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> limited_{0};
};

} // namespace tv
