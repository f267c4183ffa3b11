#pragma once
// Bench support: a UDP receiver on the loopback address that keeps every
// datagram it receives in memory with its arrival time, on a thread of its
// own, so that a stream can be read back afterwards as a live receiver would
// have seen it. The port is held from construction on. Header-only; the
// owner's thread calls start(), stop() and reads the record after stop().

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace tv::bench {

using Clock = std::chrono::steady_clock;

// What arrived on one port: the bytes one datagram after the other, and
// where each datagram begins with its arrival time.
struct UdpRecord {
    struct Datagram {
        std::size_t offset = 0;
        std::size_t size = 0;
        Clock::time_point arrived;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Datagram> datagrams;
};

class UdpRecorder {
public:
    UdpRecorder()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        // Several seconds of a stream, should this thread be held up.
        const int buffer = kReceiveBuffer;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~UdpRecorder()
    {
        stop();
        ::close(fd_);
    }
    UdpRecorder(const UdpRecorder&) = delete;
    UdpRecorder& operator=(const UdpRecorder&) = delete;

    int port() const { return port_; }

    // Drops what has queued up so far and records from now on.
    void start()
    {
        stop();
        record_ = UdpRecord{};
        received_ = 0;
        record_.bytes.reserve(kInitialBytes);
        std::vector<std::uint8_t> scratch(kMaxDatagram);
        while (::recv(fd_, scratch.data(), scratch.size(), MSG_DONTWAIT) > 0) {
        }
        running_ = true;
        thread_ = std::thread([this] { loop(); });
    }

    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    // After stop().
    const UdpRecord& record() const { return record_; }

    // Datagrams received since start(); any thread.
    std::size_t received() const { return received_; }

    // Waits until something has arrived, at most `limit`; whether it has.
    bool waitForData(std::chrono::milliseconds limit) const
    {
        const auto end = Clock::now() + limit;
        while (received_ == 0 && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return received_ > 0;
    }

private:
    void loop()
    {
        std::vector<std::uint8_t> datagram(kMaxDatagram);
        while (running_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            for (;;) {
                const ssize_t n = ::recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
                if (n <= 0)
                    break;
                UdpRecord::Datagram d;
                d.offset = record_.bytes.size();
                d.size = static_cast<std::size_t>(n);
                d.arrived = Clock::now();
                record_.bytes.insert(record_.bytes.end(), datagram.begin(), datagram.begin() + n);
                record_.datagrams.push_back(d);
                ++received_;
            }
        }
    }

    static constexpr int kReceiveBuffer = 16 * 1024 * 1024;
    static constexpr std::size_t kMaxDatagram = 65536;
    static constexpr std::size_t kInitialBytes = 32 * 1024 * 1024;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<std::size_t> received_{0};
    std::thread thread_;
    UdpRecord record_;
};

} // namespace tv::bench
