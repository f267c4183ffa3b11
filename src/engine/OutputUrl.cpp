#include "engine/OutputUrl.h"

#include "common/AsciiText.h"
#include "common/Common.h"
#include "httpserver/HlsWindow.h"

#include <charconv>

namespace tv {

namespace {

// The length of a leading "[...]" (an IPv6 address) of an authority; 0 when
// there is none.
std::size_t bracketedHostLength(std::string_view authority)
{
    // An authority that does not start with '[', or has no closing ']', has no bracketed host, so
    // "[::1" stays plain text; otherwise the length covers both brackets: "[::1]:8080" gives 5.
    if (authority.empty() || authority.front() != '[')
        return 0;
    const std::size_t close = authority.find(']');
    return close == std::string_view::npos ? 0 : close + 1;
}

constexpr std::string_view kPlaylistEnding = ".m3u8";

} // namespace

std::string outputUrlAsUsed(std::string_view url)
{
    const std::size_t end = url.find("://");
    if (end == std::string_view::npos)
        return std::string(url);
    return asciiLower(url.substr(0, end)) + std::string(url.substr(end));
}

bool isHttpOutput(std::string_view url) { return url.substr(0, kHttpScheme.size()) == kHttpScheme; }

std::string httpPortText(std::string_view url)
{
    std::string rest(url);
    CutToken(rest, kHttpScheme);
    // The bracketed host is dropped before looking for ':', so the colons inside an IPv6 address
    // are not taken for the port separator.
    rest.erase(0, bracketedHostLength(rest));
    if (rest.find(':') != std::string::npos) {
        CutToken(rest, ":");
        // Anything from a second ':' on is cut off, leaving only the text between the two colons.
        if (rest.find(':') != std::string::npos)
            rest = CutToken(rest, ":");
    }
    return rest;
}

std::string httpHostText(std::string_view url)
{
    std::string rest(url);
    CutToken(rest, kHttpScheme);
    // bracketed - 2 drops both brackets: "[::1]:8080" has a length of 5 and gives the 3 characters
    // "::1".
    if (const std::size_t bracketed = bracketedHostLength(rest))
        return rest.substr(1, bracketed - 2);
    return CutToken(rest, ":");
}

std::optional<int> parsePort(std::string_view text)
{
    int port = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character it cannot use, so comparing end with the text's end
    // refuses "8080x"; "70000" parses but is out of range, and empty text is refused.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535)
        return std::nullopt;
    return port;
}

std::string hlsPlaylistPath(std::string_view url)
{
    const std::string port = httpPortText(url);
    const std::size_t slash = port.find('/');
    return slash == std::string::npos ? std::string() : port.substr(slash);
}

std::string hlsPortText(std::string_view url)
{
    const std::string port = httpPortText(url);
    return port.substr(0, port.find('/'));
}

bool isHlsOutput(std::string_view url)
{
    // Only a built-in server URL can be HLS, and its path must end in ".m3u8" and be longer than
    // that ending.
    const std::string path = isHttpOutput(url) ? hlsPlaylistPath(url) : std::string();
    return path.size() > kPlaylistEnding.size() && path.ends_with(kPlaylistEnding);
}

std::string formatForOutput(std::string_view url, const std::string& format)
{
    return isHlsOutput(url) ? std::string(kHlsFormatDefaults) + format : format;
}

Status checkHttpOutputUrl(std::string_view url)
{
    if (isHlsOutput(url)) {
        const std::string path = hlsPlaylistPath(url);
        // The path is cut at a slash, so it always starts with '/'; dropping that character leaves
        // "hls/index.m3u8", and each pass checks the name up to the next slash, then moves past
        // it.
        std::string_view rest = std::string_view(path).substr(1);
        while (!rest.empty()) {
            const std::size_t slash = rest.find('/');
            if (!HlsWindow::plainName(rest.substr(0, slash)))
                return fail("an HLS playlist's path takes names of letters, digits, '.', '_' and '-' between its "
                            "slashes, not \"" + path + "\"");
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        if (!parsePort(hlsPortText(url)))
            return fail("the built-in HTTP server needs http://HOST:PORT with a port number, not \"" +
                        hlsPortText(url) + "\"");
        return {};
    }
    const std::string port = httpPortText(url);
    // When a valid port is followed by a path, the error names the path: "8080/live" gives
    // "/live". When the part before the slash is not a port either, the port error below reports
    // the whole text.
    if (const size_t slash = port.find('/'); slash != std::string::npos && parsePort(port.substr(0, slash)))
        return fail("the built-in HTTP server serves the stream at every path: write the URL without \"" +
                    port.substr(slash) + "\"");
    if (!parsePort(port))
        return fail("the built-in HTTP server needs http://HOST:PORT with a port number, not \"" + port + "\"");
    return {};
}

} // namespace tv
