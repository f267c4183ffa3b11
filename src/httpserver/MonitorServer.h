#pragma once
// MonitorServer: the engine's small HTTP server for the station's
// monitoring, apart from the stream's port. It serves the pages its owner
// names (the engine: /metrics and /status) to GET and HEAD requests and
// answers everything else with 404 (405 for other methods); each connection
// carries one request and is closed after the answer.
//
// It runs on a thread of its own ("tv-monitor") with its own event loop, so
// neither a slow client nor a flood of them can touch the main thread or the
// stream. Requests are read defensively: at most kMaxRequestBytes of header,
// at most kMaxClients connections at once (more are closed at once), and a
// connection that has not been answered and sent within kClientTimeout is
// dropped.
//
// The page function runs on the server's thread and must not block (the
// engine's renders an immutable snapshot). Created and destroyed by its owner
// on one thread; destruction closes every connection and ends the thread.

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
    static constexpr std::size_t kMaxClients = 32;
    static constexpr std::chrono::milliseconds kClientTimeout{5000};

    struct Page {
        std::string contentType;
        std::string body;
    };
    // The page at `path`, or nothing (404).
    using Pages = std::function<std::optional<Page>(std::string_view path)>;

    struct Options {
        std::string host = "127.0.0.1";   // see StreamListener: "" or "0.0.0.0" for everywhere
        std::uint16_t port = 0;           // 0: any free port
        std::size_t maxClients = kMaxClients;
        std::chrono::milliseconds clientTimeout = kClientTimeout;
    };

    // Starts the thread and listens; the error says why listening failed.
    static Result<std::unique_ptr<MonitorServer>> start(Options options, Pages pages);
    ~MonitorServer();
    MonitorServer(const MonitorServer&) = delete;
    MonitorServer& operator=(const MonitorServer&) = delete;

    std::uint16_t port() const { return port_; }
    const std::vector<std::string>& addresses() const { return addresses_; }
    // Any thread.
    std::uint64_t answered() const { return answered_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    class Connections;
    MonitorServer() = default;

    std::unique_ptr<QThread> thread_;
    std::unique_ptr<QObject> anchor_;
    std::unique_ptr<Connections> connections_;
    std::uint16_t port_ = 0;
    std::vector<std::string> addresses_;
    std::atomic<std::uint64_t> answered_{0};
    std::atomic<std::uint64_t> dropped_{0};
};

} // namespace tv
