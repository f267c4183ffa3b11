#pragma once
// Where a small server of the engine listens, as an operator writes it:
// "HOST:PORT", "[IPV6]:PORT", ":PORT" or "PORT". Without a host it listens on
// the loopback address only: a status page is for this machine unless the
// operator names another address. Pure functions; any thread.

#include "platform/Result.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tv {

struct ListenAddress {
    static constexpr const char* kDefaultHost = "127.0.0.1";

    std::string host;        // a name or an address, IPv6 without brackets
    std::uint16_t port = 0;  // 0: any free port

    // "127.0.0.1:9108", "[::1]:9108".
    std::string text() const;
    bool operator==(const ListenAddress&) const = default;
};

// The error names what is wrong with the text ("no port", "port 70000 is out
// of range (0 to 65535)").
Result<ListenAddress> parseListenAddress(std::string_view text);

} // namespace tv
