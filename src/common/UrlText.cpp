#include "common/UrlText.h"

namespace tv {

std::string urlWithoutCredentials(std::string_view url)
{
    constexpr std::string_view kAuthorityStart = "://";
    const std::size_t scheme = url.find(kAuthorityStart);
    if (scheme == std::string_view::npos)
        return std::string(url);
    const std::size_t authority = scheme + kAuthorityStart.size();
    // The authority ends where the path, the query or the fragment begins;
    // its user information ends at its last "@".
    std::size_t end = url.find_first_of("/?#", authority);
    if (end == std::string_view::npos)
        end = url.size();
    const std::size_t at = url.substr(authority, end - authority).rfind('@');
    // "udp://@239.1.1.1:1234" (nothing before "@") names no user.
    if (at == std::string_view::npos || at == 0)
        return std::string(url);
    return std::string(url.substr(0, authority)) + std::string(url.substr(authority + at + 1));
}

} // namespace tv
