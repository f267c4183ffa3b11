#pragma once
// Test support: an output that stops taking the stream, as a hung receiver
// does. A TCP listener on the loopback address that takes the stream for
// `readFor` (none by default) and then never reads again: an encoder
// writing to url() fills the few kilobytes of buffer and then waits,
// interruptibly, for good. With kDenseFormat (a constant bit rate far above
// what still pictures need) that happens within a second. Header-only.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tv::test {

class StallingOutput {
public:
    static constexpr const char* kDenseFormat =
        "-vcodec mpeg2video -b:v 8000k -minrate 8000k -maxrate 8000k -bufsize 1000k -f mpegts";

    explicit StallingOutput(std::chrono::milliseconds readFor = std::chrono::milliseconds(0))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 8);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        if (readFor.count() > 0)
            reader_ = std::thread([this, readFor] { read(readFor); });
    }
    ~StallingOutput()
    {
        done_ = true;
        if (reader_.joinable())
            reader_.join();
        for (int c : accepted_)
            ::close(c);
        ::close(fd_);
    }
    StallingOutput(const StallingOutput&) = delete;
    StallingOutput& operator=(const StallingOutput&) = delete;

    std::string url() const { return "tcp://127.0.0.1:" + std::to_string(port_) + "?send_buffer_size=4096"; }

private:
    // Takes every connection and reads it until `readFor` has passed; the
    // connections then stay open, unread.
    void read(std::chrono::milliseconds readFor)
    {
        const auto until = std::chrono::steady_clock::now() + readFor;
        std::vector<char> buffer(65536);
        while (!done_ && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : accepted_)
                fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 50) <= 0)
                continue;
            if (fds[0].revents & POLLIN)
                if (const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); c >= 0)
                    accepted_.push_back(c);
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents & POLLIN)
                    (void)::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread reader_;
    std::vector<int> accepted_;
    std::atomic<bool> done_{false};
};

} // namespace tv::test
