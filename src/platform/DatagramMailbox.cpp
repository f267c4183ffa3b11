#include "platform/DatagramMailbox.h"

#include "platform/PrivateFolder.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tv::platform {

namespace {

// Fills addr with the mailbox's socket path; returns its length, or 0 when
// the name is not a plain name or the path does not fit into sun_path.
socklen_t makeAddress(const std::string& name, sockaddr_un& addr)
{
    if (!PrivateFolder::validName(std::string(DatagramMailbox::kSocketPrefix) + name))
        return 0;
    const std::string a = DatagramMailbox::address(name);
    if (a.size() >= sizeof addr.sun_path)
        return 0;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, a.data(), a.size());
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + a.size() + 1);
}

// Whether a process owns the socket at addr now: a datagram socket connects
// only to a bound, live one.
bool owned(const sockaddr_un& addr, socklen_t len)
{
    int probe = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return true;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), len) == 0 || errno != ECONNREFUSED;
    ::close(probe);
    return live;
}

} // namespace

std::string DatagramMailbox::address(const std::string& name)
{
    return PrivateFolder::pathOf(std::string(kSocketPrefix) + name);
}

bool DatagramMailbox::send(const std::string& name, const void* data, std::size_t size)
{
    sockaddr_un addr;
    socklen_t len = makeAddress(name, addr);
    if (len == 0)
        return false;
    // Only into a folder that is ours: a socket there is one of our user's.
    auto folder = PrivateFolder::open();
    if (!folder)
        return false;
    ::close(folder.value());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    ssize_t n = sendto(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&addr), len);
    ::close(fd);
    return n == static_cast<ssize_t>(size);
}

void DatagramMailbox::removeLeftover(const std::string& name)
{
    sockaddr_un addr;
    socklen_t len = makeAddress(name, addr);
    struct stat st {};
    if (len != 0 && lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && !owned(addr, len))
        ::unlink(addr.sun_path);
}

DatagramMailbox::~DatagramMailbox() { close(); }

DatagramMailbox::BindResult DatagramMailbox::bind(const std::string& name)
{
    close();
    error_.clear();
    sockaddr_un addr;
    socklen_t len = makeAddress(name, addr);
    if (len == 0) {
        error_ = systemErrorText(ENAMETOOLONG);
        return BindResult::Failed;
    }
    auto folder = PrivateFolder::open();
    if (!folder) {
        error_ = folder.error();
        return BindResult::Failed;
    }
    ::close(folder.value());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        error_ = systemErrorText(errno);
        return BindResult::Failed;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        error_ = systemErrorText(errno);
        ::close(fd);
        return BindResult::Failed;
    }
    int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    if (bound != 0 && errno == EADDRINUSE && !owned(addr, len)) {
        // A socket file left by a process that ended (or anything else of
        // ours under the name, which only our user can have put there).
        ::unlink(addr.sun_path);
        bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len);
    }
    if (bound != 0) {
        int e = errno;
        ::close(fd);
        if (e == EADDRINUSE)
            return BindResult::InUse;
        error_ = systemErrorText(e);
        return BindResult::Failed;
    }
    fd_ = fd;
    path_ = addr.sun_path;
    return BindResult::Bound;
}

void DatagramMailbox::close()
{
    if (fd_ >= 0) {
        // The name goes with the socket: no other process could bind it
        // while this one was bound.
        struct stat named {};
        if (lstat(path_.c_str(), &named) == 0 && S_ISSOCK(named.st_mode))
            ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
}

DatagramMailbox::ReceiveResult DatagramMailbox::receive(std::vector<std::uint8_t>& payload,
                                                        std::size_t maxBytes)
{
    if (fd_ < 0)
        return ReceiveResult::Failed;
    // One byte more than accepted, so that MSG_TRUNC tells an oversized one.
    payload.resize(maxBytes + 1);
    iovec iov{payload.data(), payload.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = recvmsg(fd_, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0) {
        payload.clear();
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return ReceiveResult::Empty;
        return ReceiveResult::Failed;
    }
    bool fromUs = false;
    bool carriedDescriptors = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS
            && c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
            ucred cred;
            std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
            fromUs = cred.uid == getuid();
        } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
            // Descriptors are never part of a message: close what came along.
            const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int passed;
                std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof passed);
                ::close(passed);
            }
            carriedDescriptors = true;
        }
    }
    if (!fromUs || carriedDescriptors || (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || static_cast<std::size_t>(n) > maxBytes) {
        payload.clear();
        return ReceiveResult::Dropped;
    }
    payload.resize(static_cast<std::size_t>(n));
    return ReceiveResult::Message;
}

} // namespace tv::platform
