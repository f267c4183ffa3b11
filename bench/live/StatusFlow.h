#pragma once
// Bench support: what the engine itself says became of each cell's pictures,
// read from its /status twice (at the start and the end of the measured
// window) and turned into rates. An engine whose /status has no pictureFlow
// (a build before the counting) gives nothing, which the tables print as
// "-". Header-only; the owner's thread.

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace tv::bench {

// A free TCP port on loopback (released again: the engine's endpoint binds it).
inline int freeTcpPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

// The body of GET `path` on 127.0.0.1:`port`; empty on any failure.
inline std::string httpGet(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return {};
    timeval tv{3, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    std::string response;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buf[16384];
            ssize_t n;
            while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0)
                response.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    const std::size_t body = response.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : response.substr(body + 4);
}

// One cell's counts as /status gives them.
struct CellFlow {
    double shown = 0, repeated = 0, late = 0, skipped = 0, overwritten = 0;
    double playerDecoded = 0, playerLate = 0;
    double ageCount = 0, ageSum = 0;
    double staged = 0, decodeSum = 0, writeSum = 0, readSum = 0;
};

// Every cell's counts, in wall order; empty when /status cannot be read or
// has no pictureFlow.
inline std::vector<CellFlow> readFlow(int port)
{
    std::vector<CellFlow> out;
    const std::string body = httpGet(port, "/status");
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(body));
    for (const auto& v : doc.object()["cells"].toArray()) {
        const QJsonObject f = v.toObject()["pictureFlow"].toObject();
        if (f.isEmpty())
            return {};
        out.push_back({f["shown"].toDouble(), f["repeated"].toDouble(), f["late"].toDouble(), f["skipped"].toDouble(),
                       f["overwritten"].toDouble(), f["playerDecoded"].toDouble(), f["playerLate"].toDouble(),
                       f["ageCount"].toDouble(), f["ageSumSeconds"].toDouble(), f["staged"].toDouble(),
                       f["decodeSumSeconds"].toDouble(), f["writeSumSeconds"].toDouble(),
                       f["readSumSeconds"].toDouble()});
    }
    return out;
}

// Per cell over the window: rates per second, and the mean age in ms.
struct FlowFigures {
    bool ok = false;
    struct Cell {
        double shown = 0, repeated = 0, late = 0, skipped = 0, overwritten = 0, playerDecoded = 0, playerLate = 0;
        double ageMs = 0;
        // Mean ms per picture: first packet -> decoded -> written -> read.
        double decodeMs = 0, writeMs = 0, readMs = 0;
    };
    std::vector<Cell> cells;
};

inline FlowFigures flowOver(const std::vector<CellFlow>& from, const std::vector<CellFlow>& to, double seconds)
{
    FlowFigures f;
    if (from.empty() || from.size() != to.size() || seconds <= 0)
        return f;
    for (std::size_t i = 0; i < to.size(); ++i) {
        const CellFlow& a = from[i];
        const CellFlow& b = to[i];
        FlowFigures::Cell c;
        c.shown = (b.shown - a.shown) / seconds;
        c.repeated = (b.repeated - a.repeated) / seconds;
        c.late = (b.late - a.late) / seconds;
        c.skipped = (b.skipped - a.skipped) / seconds;
        c.overwritten = (b.overwritten - a.overwritten) / seconds;
        c.playerDecoded = (b.playerDecoded - a.playerDecoded) / seconds;
        c.playerLate = (b.playerLate - a.playerLate) / seconds;
        const double ages = b.ageCount - a.ageCount;
        c.ageMs = ages > 0 ? 1000.0 * (b.ageSum - a.ageSum) / ages : 0;
        const double staged = b.staged - a.staged;
        if (staged > 0) {
            c.decodeMs = 1000.0 * (b.decodeSum - a.decodeSum) / staged;
            c.writeMs = 1000.0 * (b.writeSum - a.writeSum) / staged;
            c.readMs = 1000.0 * (b.readSum - a.readSum) / staged;
        }
        f.cells.push_back(c);
    }
    f.ok = true;
    return f;
}

// One line per engine: the cells' accounting at a glance (median and the
// worst cell, the one that showed the fewest new pictures), per second.
inline void printFlow(const std::string& label, const FlowFigures& f)
{
    if (!f.ok) {
        std::printf("%-26s per stage: - (no picture accounting in /status)\n", label.c_str());
        return;
    }
    std::vector<FlowFigures::Cell> cells = f.cells;
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) { return a.shown < b.shown; });
    const auto& worst = cells.front();
    const auto& median = cells[cells.size() / 2];
    const auto line = [](const char* what, const FlowFigures::Cell& c) {
        std::printf("    %-8s decoded %5.1f  player-late %4.1f  shown %5.1f  repeated %4.1f (late %4.1f)  skipped %4.1f  "
                    "overwritten %4.1f  age %4.0f ms (packet>decoded %3.0f, >written %3.0f, >read %3.0f)\n",
                    what, c.playerDecoded, c.playerLate, c.shown, c.repeated, c.late, c.skipped, c.overwritten, c.ageMs,
                    c.decodeMs, c.writeMs, c.readMs);
    };
    std::printf("%-26s per stage, pictures/s per cell:\n", label.c_str());
    line("median", median);
    line("worst", worst);
}

} // namespace tv::bench
