#pragma once
// Test support: continuity-counter gaps of a transport stream, as a player
// would count them: for every PID but the null PID, a payload packet whose
// counter does not follow the PID's previous one is a gap. Header-only; any
// thread.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace tv::test {

// Gaps over whole packets; -1 when the stream is cut inside a packet or out
// of sync.
inline int continuityGaps(const std::string& ts)
{
    constexpr std::size_t kPacket = 188;
    constexpr std::uint8_t kSyncByte = 0x47;
    constexpr unsigned kNullPid = 0x1FFF;
    if (ts.size() % kPacket != 0)
        return -1;
    std::map<unsigned, unsigned> last;
    int gaps = 0;
    for (std::size_t at = 0; at < ts.size(); at += kPacket) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(ts.data() + at);
        if (p[0] != kSyncByte)
            return -1;
        const unsigned pid = ((p[1] & 0x1F) << 8) | p[2];
        const bool payload = (p[3] & 0x10) != 0;
        const unsigned cc = p[3] & 0x0F;
        if (pid == kNullPid || !payload)
            continue;
        const auto it = last.find(pid);
        if (it != last.end() && cc != ((it->second + 1) & 0x0F))
            ++gaps;
        last[pid] = cc;
    }
    return gaps;
}

} // namespace tv::test
