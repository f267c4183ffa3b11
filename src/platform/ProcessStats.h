#pragma once
// What the monitoring tells of this process, as Prometheus' process metrics
// name it: when it started (seconds since the epoch), its resident memory
// and its open descriptors, read from /proc. A value that cannot be read is
// 0. Any thread; a few reads of /proc per call.

#include <cstdint>

namespace tv::platform {

struct ProcessStats {
    double startTimeSeconds = 0;    // process_start_time_seconds
    std::uint64_t residentBytes = 0; // process_resident_memory_bytes
    std::uint64_t openFds = 0;       // process_open_fds

    bool operator==(const ProcessStats&) const = default;
};

ProcessStats currentProcessStats();

} // namespace tv::platform
