#pragma once
// The output URL of a profile: the scheme lower-cased (so "UDP://" and
// "HTTP://" from the designer work), the rest kept as typed (paths, stream
// keys and passphrases are case-sensitive); and for the built-in HTTP server
// the host and the port text taken out of it. Pure text work, any thread.

#include "platform/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tv {

inline constexpr std::string_view kHttpScheme = "http://";

// The URL the engine uses: the scheme (what precedes "://") in lower case,
// everything after it unchanged. A URL without "://" (a file path) is kept
// as it is.
std::string outputUrlAsUsed(std::string_view url);

// The URL (as used) selects the built-in HTTP server.
bool isHttpOutput(std::string_view url);

// The port text: what follows "http://" (and a bracketed IPv6 host); if it
// contains ":", what follows the first ":" and, if that still contains ":",
// what precedes the next. "http://0.0.0.0:8080", "http://[::1]:8080" and
// "http://8080" give "8080"; "http://0.0.0.0:8080/live" gives "8080/live".
std::string httpPortText(std::string_view url);

// The host the built-in server listens on: what follows "http://" up to the
// first ":", or the address inside "[...]" without the brackets; empty when
// the URL names only a port ("http://8080"), which means everywhere.
// "http://127.0.0.1:8080" gives "127.0.0.1", "http://[::1]:8080" "::1".
std::string httpHostText(std::string_view url);

// The port number of a port text: decimal digits only, 0 to 65535.
std::optional<int> parsePort(std::string_view portText);

// A URL (as used) the built-in HTTP server can serve: a port number after
// the host, and no path (every path gets the same stream) unless the path
// names an HLS playlist (see below). The error says what to write instead.
Status checkHttpOutputUrl(std::string_view url);

// An HLS output: a built-in server URL whose path ends in ".m3u8"
// ("http://0.0.0.0:8090/hls/index.m3u8"). The server on that port serves the
// playlist at that path and its segments beside it.
bool isHlsOutput(std::string_view url);
// The playlist's path ("/hls/index.m3u8"), or "" when the URL has no path.
std::string hlsPlaylistPath(std::string_view url);
// The port text of an HLS output: httpPortText without the path.
std::string hlsPortText(std::string_view url);

// What an HLS output's Format starts with, the operator's own options after
// it (so they win): a key frame every 2 s at the wall's 25 pictures a second
// (the segments are cut at key frames), AAC sound (what browsers play), and
// segment numbers from the clock, so that an output opened again never
// reuses the name of a segment a player may still hold.
inline constexpr std::string_view kHlsFormatDefaults = "-g 50 -c:a aac -hls_start_number_source epoch ";
// The Format an output's URL is encoded with: an HLS output's with the
// defaults above, any other's as it is.
std::string formatForOutput(std::string_view url, const std::string& format);

} // namespace tv
