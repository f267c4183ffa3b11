#pragma once
// WallPage: the monitoring endpoint's page for a browser, one HTML file
// with its style and script, built into the program (nothing it shows is
// loaded from elsewhere). It reads /status, /api/wall and /wall.jpg of the
// same endpoint and sends the control API's requests with the token the
// operator types once. Any thread.

#include <string_view>

namespace tv {

std::string_view wallPageHtml();

// What a browser is told with the page: nothing from other origins, no
// framing by other pages.
inline constexpr std::string_view kWallPageHeaders =
    "Content-Security-Policy: default-src 'self'; style-src 'self' 'unsafe-inline'; "
    "script-src 'self' 'unsafe-inline'; img-src 'self'; frame-ancestors 'none'\r\n"
    "X-Content-Type-Options: nosniff\r\n";

} // namespace tv
