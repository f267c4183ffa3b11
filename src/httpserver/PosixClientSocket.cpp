/*
 * Wraps one accepted, non-blocking TCP descriptor for the stream server. adopt() registers it with
 * a SocketPoller under a watch id, and the poller later calls onPoll(), which turns epoll flags
 * into ClientFailed, ClientReadable or ClientWritable callbacks on the events_ handler. Reads and
 * sends never block and retry on EINTR. A zero-byte read or a hard error sets peerGone_, which
 * makes connected() false while the descriptor stays open until close(). setWantWritable() adds or
 * drops EPOLLOUT in the poller as the caller's pending output changes.
 */
#include "httpserver/PosixClientSocket.h"

#include "httpserver/ClientSocketEvents.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tv {

namespace {
constexpr std::size_t kReadSlice = 4096;
// Pieces handed to one sendmsg; the kernel limit (IOV_MAX) is far above.
constexpr std::size_t kMaxIov = 64;
} // namespace

Result<std::unique_ptr<PosixClientSocket>> PosixClientSocket::adopt(int fd, std::string address,
                                                                    SocketPoller& poller)
{
    std::unique_ptr<PosixClientSocket> socket(new PosixClientSocket(fd, std::move(address), poller));
    auto id = poller.add(fd, socket->watchedEvents(), socket.get());
    // watchId_ is still 0 on this path, so close() in the destructor only closes the descriptor
    // and touches the poller not at all.
    if (!id)
        return fail(id.error()); // the destructor closes fd
    socket->watchId_ = id.value();
    return socket;
}

PosixClientSocket::PosixClientSocket(int fd, std::string address, SocketPoller& poller)
    : fd_(fd), address_(std::move(address)), poller_(poller)
{
}

PosixClientSocket::~PosixClientSocket() { close(); }

std::uint32_t PosixClientSocket::watchedEvents() const
{
    // Readability and peer hang-up are always watched. EPOLLOUT is watched only while output
    // waits, because a socket with room to write would otherwise wake the loop on every turn.
    return EPOLLIN | EPOLLRDHUP | (wantWritable_ ? EPOLLOUT : 0u);
}

ReadOutcome PosixClientSocket::discardIncoming(std::size_t limit)
{
    // A null target makes receive() read and drop the bytes while still counting them.
    return receive(nullptr, limit);
}

ReadOutcome PosixClientSocket::readIncoming(std::string& into, std::size_t limit)
{
    return receive(&into, limit);
}

ReadOutcome PosixClientSocket::receive(std::string* keep, std::size_t limit)
{
    ReadOutcome out;
    char sink[kReadSlice];
    // Reads in slices of up to 4096 bytes until `limit` is reached or nothing more is available.
    // For example, a limit of 10000 becomes reads of 4096, 4096 and 1808 bytes.
    while (fd_ >= 0 && out.bytes < limit) {
        const std::size_t want = std::min(sizeof sink, limit - out.bytes);
        const ssize_t n = ::recv(fd_, sink, want, MSG_DONTWAIT);
        if (n > 0) {
            out.bytes += static_cast<std::size_t>(n);
            if (keep)
                keep->append(sink, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // recv returning 0 means the peer finished sending. This is reported, and connected()
            // turns false.
            out.peerClosed = true;
            peerGone_ = true;
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            out.error = errno;
            peerGone_ = true;
        }
        break;
    }
    return out;
}

SendOutcome PosixClientSocket::sendNow(std::span<const ByteView> pieces)
{
    SendOutcome out;
    if (fd_ < 0) {
        out.error = EBADF;
        return out;
    }
    iovec iov[kMaxIov];
    std::size_t count = 0;
    // Empty pieces are skipped, and at most 64 pieces go into one call. Pieces beyond that, and
    // any part the kernel does not accept, show up as out.sent being less than the total, which
    // the caller must resend.
    for (const ByteView& piece : pieces) {
        if (count == kMaxIov)
            break;
        if (piece.empty())
            continue;
        iov[count].iov_base = const_cast<std::uint8_t*>(piece.data());
        iov[count].iov_len = piece.size();
        ++count;
    }
    if (count == 0)
        return out;
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = count;
    for (;;) {
        // A partial count is returned as it stands. EAGAIN returns sent 0 with no error, which
        // means the socket buffer is full.
        const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0) {
            out.sent = static_cast<std::size_t>(n);
        } else if (errno == EINTR) {
            continue;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
            out.error = errno;
            peerGone_ = true;
        }
        return out;
    }
}

void PosixClientSocket::setWantWritable(bool want)
{
    // Nothing is sent to the poller when the wanted state is unchanged or the socket is already
    // closed.
    if (want == wantWritable_ || fd_ < 0)
        return;
    wantWritable_ = want;
    poller_.modify(watchId_, fd_, watchedEvents());
}

void PosixClientSocket::close()
{
    if (fd_ < 0)
        return;
    if (watchId_ != 0)
        poller_.remove(watchId_, fd_);
    ::close(fd_);
    // Marks the socket closed, so the other methods stop using the descriptor from here on.
    fd_ = -1;
}

void PosixClientSocket::onPoll(std::uint32_t events)
{
    if (!events_)
        return;
    if (events & EPOLLERR) {
        int code = 0;
        socklen_t len = sizeof code;
        // A failed query or a zero SO_ERROR still reports a failure, using EPIPE as the code.
        if (getsockopt(fd_, SOL_SOCKET, SO_ERROR, &code, &len) != 0 || code == 0)
            code = EPIPE;
        peerGone_ = true;
        events_->ClientFailed(*this, code);
        return;
    }
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP))
        events_->ClientReadable(*this);
    // The readable handler may have closed the connection.
    if (fd_ >= 0 && (events & EPOLLOUT) && wantWritable_)
        events_->ClientWritable(*this);
}

} // namespace tv
