#pragma once
// MonitorReport: the state of a run as the station's monitoring reads it, one
// immutable snapshot at a time, and its two texts: the Prometheus text
// exposition of /metrics and the JSON document of /status. Source URLs are
// given without user names and passwords; the output URL is left out (it may
// carry a stream key or a passphrase).
//
// The engine's monitor builds a snapshot on the main thread; the texts are
// made from it on the endpoint's thread. Pure functions; any thread.

#include "monitor/CellPictures.h"
#include "monitor/CellState.h"
#include "platform/ProcessStats.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tv {

struct CellReport {
    int cell = 0;                // wall place, from 1
    int player = 0;              // player, from 1
    CellState state = CellState::NoSignal;
    std::string sourceState;     // what the Player says: "opening", "playing", "open failed", ...
    int source = 0;              // source number, from 1 (0: none)
    std::string title;
    std::string url;             // without user name and password
    std::int64_t pid = 0;        // current Player process (0: none)
    double picturesPerSecond = 0;
    std::uint64_t pictures = 0;
    std::uint64_t restarts = 0;
    std::uint64_t decodeErrors = 0;
    std::uint64_t bytesReceived = 0;
    bool sound = false;          // sound is decoded and comes
    double levelDbfs[2] = {0, 0};   // peak, left and right (when sound); -inf for digital silence
    CellPictures flow;           // what became of its pictures on the way to the wall

    bool operator==(const CellReport&) const = default;
};

// One destination of the wall ([Output], [Output2], ...), without its URL.
struct DestinationReport {
    int output = 1;              // 1 for [Output], N for [OutputN]
    std::string scheme;          // "udp", "srt", "http", "file", ...
    std::string state;           // "opening", "running", "listening", "failed"
    std::uint64_t bytes = 0;     // taken by the destination in this run
    std::uint64_t reconnects = 0;
    std::string lastError;       // the last failure's reason ("" before any)

    bool operator==(const DestinationReport&) const = default;
};

struct OutputReport {
    std::int64_t frames = 0;
    double framesPerSecond = 0;
    std::uint64_t bytesWritten = 0;
    double bitsPerSecond = 0;    // both pages give it as bytes per second
    bool http = false;           // the built-in HTTP output
    std::uint64_t httpClients = 0;
    std::uint64_t httpBytesSent = 0;
    int watchdogSecondsLeft = 0;
    std::vector<DestinationReport> destinations;

    bool operator==(const OutputReport&) const = default;
};

struct MonitorSnapshot {
    std::string profile;
    std::string instance;
    std::int64_t unixMs = 0;     // when it was taken
    std::vector<CellReport> cells;
    OutputReport output;
    double cpuPercent = 0;       // this process's share of the machine's CPU time
    platform::ProcessStats process;
    std::string version;         // the program's version
};

std::string prometheusText(const MonitorSnapshot& s);
std::string statusJson(const MonitorSnapshot& s);

} // namespace tv
