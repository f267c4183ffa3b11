/*
 * Parses an operator's listen address into host and port and writes it back. An IPv6 host must be
 * in brackets on input, and text() adds brackets to any host that holds a colon.
 */
#include "common/ListenAddress.h"

#include <cctype>

namespace tv {

namespace {

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

Result<std::uint16_t> portOf(std::string_view digits, std::string_view whole)
{
    if (digits.empty())
        return fail("'" + std::string(whole) + "' names no port");
    if (digits.find_first_not_of("0123456789") != std::string_view::npos)
        return fail("'" + std::string(whole) + "': the port '" + std::string(digits) + "' is not a number");
    // The five-digit limit is checked first, so std::stoi never sees a number too large for int;
    // "65536" then fails the range test while "00080" passes as 80.
    if (digits.size() > 5 || std::stoi(std::string(digits)) > 65535)
        return fail("'" + std::string(whole) + "': port " + std::string(digits) + " is out of range (0 to 65535)");
    const int port = std::stoi(std::string(digits));
    return static_cast<std::uint16_t>(port);
}

} // namespace

std::string ListenAddress::text() const
{
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<ListenAddress> parseListenAddress(std::string_view text)
{
    const std::string_view s = trimmed(text);
    if (s.empty())
        return fail("no address given");
    ListenAddress a;
    std::string_view portText;
    if (s.front() == '[') {
        const size_t close = s.find(']');
        // The closing bracket must be followed directly by ":", so "[::1]" alone or "[::1]9108" is
        // refused.
        if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':')
            return fail("'" + std::string(s) + "': an IPv6 address is written [ADDRESS]:PORT");
        a.host = std::string(s.substr(1, close - 1));
        portText = s.substr(close + 2);
    } else {
        const size_t colon = s.rfind(':');
        // Without a colon the whole text is the port, as in "9108".
        if (colon == std::string_view::npos) {
            portText = s;
        } else {
            // More than one colon outside brackets is taken as an unbracketed IPv6 address and
            // refused.
            if (s.find(':') != colon)
                return fail("'" + std::string(s) + "': an IPv6 address is written [ADDRESS]:PORT");
            a.host = std::string(s.substr(0, colon));
            portText = s.substr(colon + 1);
        }
    }
    // Both ":9108" and "[]:9108" leave the host empty and so listen on 127.0.0.1.
    if (a.host.empty())
        a.host = ListenAddress::kDefaultHost;
    auto port = portOf(portText, s);
    if (!port)
        return fail(port.error());
    a.port = port.value();
    return a;
}

} // namespace tv
