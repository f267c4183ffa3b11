#pragma once
// A source URL as it may be shown in a log or a status line: the user name
// and password of its authority ("rtsp://user:secret@cam/live") are left out.
// Pure function, any thread.

#include <string>
#include <string_view>

namespace tv {

// "scheme://user:password@host..." gives "scheme://host..."; a URL without
// user information, a file path or any other text comes back unchanged.
std::string urlWithoutCredentials(std::string_view url);

} // namespace tv
