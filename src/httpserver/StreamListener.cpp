/*
 * Opens the stream server's listening TCP sockets and accepts connections on them. listenOn turns
 * the host into a list of distinct IPv4 and IPv6 addresses. When there is no host, or any of those
 * addresses is an any-address, it instead opens one dual-stack socket that listens everywhere. It
 * opens one non-blocking socket per address, all on the same port, and registers each with the
 * SocketPoller as a Socket target whose readiness calls acceptFrom. acceptFrom wraps each new
 * connection in a PosixClientSocket and passes it to the callback. When descriptors or memory run
 * out, pauseAccepting silences every listening socket and re-arms them later through a timer
 * guarded by the shared alive_ flag, which the destructor clears.
 */
#include "httpserver/StreamListener.h"

#include "httpserver/PosixClientSocket.h"
#include "common/LogEvent.h"

#include <QTimer>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tv {

namespace {

// Length of the kernel's queue of connections not yet accepted, passed to listen.
constexpr int kListenBacklog = 128;
// Connections taken per readiness report, so that a flood of connects cannot
// hold the server's thread.
constexpr int kAcceptsPerEvent = 64;

// Peer address as text for the client socket and the log. An IPv4-mapped IPv6 address is printed
// as its IPv4 part, taken from the last four bytes. Any other family gives an empty string because
// the buffer starts zeroed.
std::string addressText(const sockaddr_storage& addr)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

// Binds and listens, or -1 with errno set. IPv6 sockets on a host's address
// take IPv6 only; the one socket for everywhere takes IPv4 as well.
int openListening(const sockaddr_storage& addr, bool v6only)
{
    // Non-blocking so that accept4 in acceptFrom returns EAGAIN instead of waiting. Close-on-exec
    // so child processes do not inherit the descriptor.
    const int fd = ::socket(addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    const int v6 = v6only ? 1 : 0;
    // SO_REUSEADDR lets a restarted server bind the port while connections of an earlier process
    // still linger in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (addr.ss_family == AF_INET6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6, sizeof v6);
    // bind needs the size of the family's own structure, not the size of sockaddr_storage.
    const socklen_t len = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    int rc = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (rc == 0)
        rc = ::listen(fd, kListenBacklog);
    if (rc != 0) {
        // close may overwrite errno, so the bind or listen error is saved and restored for the
        // caller's strerror.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

// An unspecified address of the given family with port 0; setPort fills in the port afterwards.
sockaddr_storage anyAddress(int family)
{
    sockaddr_storage addr{};
    addr.ss_family = static_cast<sa_family_t>(family);
    if (family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr = in6addr_any;
    else
        reinterpret_cast<sockaddr_in*>(&addr)->sin_addr.s_addr = htonl(INADDR_ANY);
    return addr;
}

void setPort(sockaddr_storage& addr, std::uint16_t port)
{
    if (addr.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(port);
}

// The port the kernel actually bound. This differs from the requested one when 0 asked for any
// free port.
std::uint16_t portOf(int fd)
{
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
    return bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                       : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
}

bool isAnyAddress(const sockaddr_storage& addr)
{
    if (addr.ss_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr);
    return reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr == htonl(INADDR_ANY);
}

// Compares addresses only, never ports. For IPv6 the scope id is compared as well, so link-local
// addresses on different interfaces stay distinct. resolve uses this to drop entries that
// getaddrinfo repeats.
bool sameAddress(const sockaddr_storage& a, const sockaddr_storage& b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET6) {
        const auto& x = reinterpret_cast<const sockaddr_in6&>(a);
        const auto& y = reinterpret_cast<const sockaddr_in6&>(b);
        return IN6_ARE_ADDR_EQUAL(&x.sin6_addr, &y.sin6_addr) && x.sin6_scope_id == y.sin6_scope_id;
    }
    return reinterpret_cast<const sockaddr_in&>(a).sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in&>(b).sin_addr.s_addr;
}

// The distinct TCP addresses `host` resolves to, in the resolver's order.
Result<std::vector<sockaddr_storage>> resolve(const std::string& host)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // No service is given, so every result carries port 0; listenOn sets the port later.
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (rc != 0)
        return fail(host + ": " + (rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc)));
    std::vector<sockaddr_storage> out;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        // Skips families other than IPv4 and IPv6, and any entry too large to copy into
        // sockaddr_storage.
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || a->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        sockaddr_storage addr{};
        std::memcpy(&addr, a->ai_addr, a->ai_addrlen);
        if (std::none_of(out.begin(), out.end(), [&](const sockaddr_storage& o) { return sameAddress(o, addr); }))
            out.push_back(addr);
    }
    ::freeaddrinfo(found);
    if (out.empty())
        return fail(host + ": no IPv4 or IPv6 address");
    return out;
}

// A listening socket on all addresses: IPv6 with IPv4 where the machine has
// IPv6, IPv4 only otherwise. -1 with errno set.
int openEverywhere(std::uint16_t port)
{
    // A dual-stack IPv6 socket is tried first. The IPv4 fallback runs only when the error says
    // IPv6 itself is missing, so an error such as EADDRINUSE is returned unchanged.
    sockaddr_storage v6 = anyAddress(AF_INET6);
    setPort(v6, port);
    int fd = openListening(v6, false);
    if (fd < 0 && (errno == EAFNOSUPPORT || errno == EADDRNOTAVAIL || errno == EPROTONOSUPPORT)) {
        sockaddr_storage v4 = anyAddress(AF_INET);
        setPort(v4, port);
        fd = openListening(v4, false);
    }
    return fd;
}

// The address is of a kind this machine has not got (no IPv6) or is not one
// of this machine's: another address of the same host may still do.
bool unavailable(int code)
{
    return code == EADDRNOTAVAIL || code == EAFNOSUPPORT || code == EPROTONOSUPPORT;
}

} // namespace

Result<std::unique_ptr<StreamListener>> StreamListener::listenOn(std::string_view host, std::uint16_t port,
                                                                 SocketPoller& poller, AcceptHandler onAccept)
{
    std::vector<sockaddr_storage> addresses;
    if (!host.empty()) {
        auto resolved = resolve(std::string(host));
        if (!resolved)
            return fail(resolved.error());
        addresses = std::move(resolved).value();
        if (std::any_of(addresses.begin(), addresses.end(), isAnyAddress))
            addresses.clear();
    }

    std::vector<int> fds;
    // Closes the sockets opened so far when a later address fails. Once the listener exists, its
    // destructor does this instead.
    auto closeAll = [&fds] {
        for (int fd : fds)
            ::close(fd);
    };
    if (addresses.empty()) {
        const int fd = openEverywhere(port);
        if (fd < 0)
            return fail(std::strerror(errno));
        fds.push_back(fd);
    } else {
        int lastCode = 0;
        for (sockaddr_storage& addr : addresses) {
            // Every address at the same port: the one asked for, or the one
            // the first socket was given.
            setPort(addr, fds.empty() ? port : portOf(fds.front()));
            const int fd = openListening(addr, true);
            if (fd >= 0) {
                fds.push_back(fd);
                continue;
            }
            // Only the last skipped error is kept, for the message given when no address could be
            // opened.
            lastCode = errno;
            if (!unavailable(lastCode)) {
                closeAll();
                return fail(std::strerror(lastCode));
            }
        }
        // EADDRNOTAVAIL as the last error means the host names an address that no local interface
        // has.
        if (fds.empty() && lastCode == EADDRNOTAVAIL)
            return fail(std::string(host) + " is not an address of this machine: " + std::strerror(lastCode));
        if (fds.empty())
            return fail(std::string(host) + ": " + std::strerror(lastCode));
    }

    // The port is read back from the first socket, so port() reports the real one when 0 was asked
    // for.
    std::unique_ptr<StreamListener> listener(new StreamListener(portOf(fds.front()), poller, std::move(onAccept)));
    for (int fd : fds) {
        auto socket = std::make_unique<Socket>();
        // owner lets the Socket target forward its poll events to this listener's acceptFrom.
        socket->owner = listener.get();
        socket->fd = fd;
        listener->sockets_.push_back(std::move(socket));
    }
    for (auto& socket : listener->sockets_) {
        // Each Socket is held through a unique_ptr, so the pointer handed to the poller stays
        // valid however sockets_ grows.
        auto id = poller.add(socket->fd, EPOLLIN, socket.get());
        if (!id)
            return fail(id.error()); // the destructor closes every descriptor
        socket->watchId = id.value();
    }
    return listener;
}

StreamListener::StreamListener(std::uint16_t port, SocketPoller& poller, AcceptHandler onAccept)
    : port_(port), poller_(poller), onAccept_(std::move(onAccept))
{
}

// Clears the shared alive flag first, so a pause timer still queued does nothing once the listener
// is gone. It then unregisters each watched descriptor before closing it.
StreamListener::~StreamListener()
{
    *alive_ = false;
    for (auto& socket : sockets_) {
        // A socket whose registration in listenOn was never reached still has watchId 0, so it is
        // only closed.
        if (socket->watchId != 0)
            poller_.remove(socket->watchId, socket->fd);
        ::close(socket->fd);
    }
}

// Unlike addressText, an IPv4-mapped form is not shortened here, so the dual-stack socket reports
// "::".
std::vector<std::string> StreamListener::addresses() const
{
    std::vector<std::string> out;
    for (const auto& socket : sockets_) {
        sockaddr_storage bound{};
        socklen_t len = sizeof bound;
        getsockname(socket->fd, reinterpret_cast<sockaddr*>(&bound), &len);
        char text[INET6_ADDRSTRLEN] = {};
        if (bound.ss_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&bound)->sin6_addr, text, sizeof text);
        else
            inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&bound)->sin_addr, text, sizeof text);
        out.push_back(text);
    }
    return out;
}

// Takes up to kAcceptsPerEvent connections per readiness report. Connections left in the queue
// keep the socket readable, so the poller reports it again. The loop also ends as soon as
// pauseAccepting sets paused_.
void StreamListener::acceptFrom(Socket& listening)
{
    for (int i = 0; i < kAcceptsPerEvent && !paused_; ++i) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listening.fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int code = errno;
            if (code == EAGAIN || code == EWOULDBLOCK)
                return;
            // These errors mean the process or the system lacks resources for the connection, so
            // retrying at once would only fail again.
            if (code == EMFILE || code == ENFILE || code == ENOBUFS || code == ENOMEM)
                pauseAccepting(code);
            // Anything else (a connection aborted before it was taken, ...)
            // concerns that connection only.
            continue;
        }
        // A successful accept re-arms the log message, so the next shortage is reported again.
        starvationLogged_ = false;
        auto socket = PosixClientSocket::adopt(fd, addressText(peer), poller_);
        // When adopt fails, nothing is handed to the callback.
        if (socket)
            onAccept_(std::move(socket).value());
    }
}

void StreamListener::pauseAccepting(int code)
{
    // The pending connection stays in the kernel's queue; while it does, the
    // listening socket stays readable, so stop watching for a while.
    if (!starvationLogged_) {
        starvationLogged_ = true;
        WriteEventLog("Cannot accept a client on port " + std::to_string(port_) + ": " + std::strerror(code),
                      kEventLogError);
    }
    // paused_ ends the current accept loop at its next check.
    paused_ = true;
    // Counted for pauses(), which THttpStreamer reports as acceptPauses.
    ++pauses_;
    for (auto& socket : sockets_)
        poller_.modify(socket->watchId, socket->fd, 0);
    // The poller is the timer's context object. The captured copy of alive_ outlives the listener,
    // and checking it keeps the lambda from touching a destroyed listener.
    QTimer::singleShot(kAcceptPause, &poller_, [this, alive = alive_] {
        if (!*alive)
            return;
        paused_ = false;
        for (auto& socket : sockets_)
            poller_.modify(socket->watchId, socket->fd, EPOLLIN);
    });
}

} // namespace tv
