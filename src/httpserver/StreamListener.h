#pragma once
// StreamListener: the listening TCP sockets of the stream server. Everywhere
// (no host, "0.0.0.0", "::" or a name that resolves to an any-address): one
// socket on all local addresses, IPv6 and IPv4 together where the machine has
// IPv6, IPv4 only otherwise. Any other host: one socket on each address the
// host resolves to ("127.0.0.1", "::1", both for "localhost", or one address
// of this machine), so that the stream is not reachable through any other.
// Accepts on the server's thread through a SocketPoller and hands each new
// non-blocking connection to its callback. When the process runs out of
// descriptors, accepting pauses for a while instead of spinning. Owns the
// listening descriptors; the server's thread only.

#include "httpserver/ClientSocket.h"
#include "httpserver/SocketPoller.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tv {

class StreamListener final {
public:
    using AcceptHandler = std::function<void(std::unique_ptr<ClientSocket>)>;

    // Listens at `port` (0: any free port) on `host` (see above; IPv6
    // addresses without brackets). Resolving a name may wait for the
    // system's resolver. The error text names the cause, e.g. "Address
    // already in use", or "192.0.2.1: Cannot assign requested address" for an
    // address that is not this machine's.
    static Result<std::unique_ptr<StreamListener>> listenOn(std::string_view host, std::uint16_t port,
                                                            SocketPoller& poller, AcceptHandler onAccept);
    ~StreamListener();

    std::uint16_t port() const { return port_; }
    // The local addresses listened on ("0.0.0.0" or "::" for everywhere).
    std::vector<std::string> addresses() const;
    // Times accepting paused for want of descriptors.
    std::uint64_t pauses() const { return pauses_; }

    // How long accepting pauses after the process ran out of descriptors.
    static constexpr std::chrono::milliseconds kAcceptPause{500};

private:
    // One listening descriptor and its watch.
    struct Socket final : SocketPoller::Target {
        StreamListener* owner = nullptr;
        int fd = -1;
        std::uint64_t watchId = 0;
        void onPoll(std::uint32_t) override { owner->acceptFrom(*this); }
    };

    StreamListener(std::uint16_t port, SocketPoller& poller, AcceptHandler onAccept);
    void acceptFrom(Socket& socket);
    void pauseAccepting(int code);

    std::vector<std::unique_ptr<Socket>> sockets_;
    std::uint16_t port_;
    SocketPoller& poller_;
    AcceptHandler onAccept_;
    bool paused_ = false;
    bool starvationLogged_ = false;
    std::uint64_t pauses_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tv
