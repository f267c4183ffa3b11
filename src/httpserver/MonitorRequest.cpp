/*
 * Parses one HTTP/1.x request out of the bytes received so far and builds whole responses.
 * parseMonitorRequest finds the end of the header, checks the request line, then walks the header
 * fields and keeps Authorization, Content-Length and whether Transfer-Encoding appeared. It gives
 * a Verdict rather than guessing: Incomplete means read more and call again with the longer
 * buffer. The small helpers in the anonymous namespace do the character checks, case-insensitive
 * name matching, trimming and digit parsing that the parser needs; monitorResponse and
 * reasonPhrase build the reply.
 */
#include "httpserver/MonitorRequest.h"

#include <algorithm>
#include <optional>

namespace tv {

namespace {

// Token characters as HTTP defines them, used to check both the method and each field name.
bool isTokenChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Statuses without a phrase here still get a valid status line, ending in "Error".
const char* reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 422: return "Unprocessable Content";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    default: return "Error";
    }
}

MonitorRequest badRequest()
{
    MonitorRequest r;
    r.verdict = MonitorRequest::Verdict::Bad;
    return r;
}

// The second argument must already be lowercase; only the first is folded, so "Content-LENGTH"
// matches "content-length".
bool sameName(std::string_view a, std::string_view lower)
{
    if (a.size() != lower.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const char c = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
        if (c != lower[i])
            return false;
    }
    return true;
}

std::string_view trimmed(std::string_view v)
{
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t'))
        v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t'))
        v.remove_suffix(1);
    return v;
}

// A Content-Length: digits only, and not absurdly many.
std::optional<std::size_t> decimal(std::string_view v)
{
    // Twelve digits bound the loop below, which has no overflow check of its own.
    constexpr std::size_t kMaxDigits = 12;
    if (v.empty() || v.size() > kMaxDigits)
        return std::nullopt;
    std::size_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    return n;
}

} // namespace

MonitorRequest parseMonitorRequest(std::string_view bytes, std::size_t maxBytes, std::size_t maxBodyBytes)
{
    MonitorRequest r;
    // The header ends at the first empty line, "\r\n\r\n" or "\n\n".
    const std::size_t crlf = bytes.find("\r\n\r\n");
    const std::size_t lf = bytes.find("\n\n");
    // When both separators occur, the earlier one ends the header; npos is the largest size_t, so
    // min picks the one that was found.
    const std::size_t end = std::min(crlf, lf);
    if (end == std::string_view::npos || end > maxBytes) {
        // No end yet but already maxBytes received, or an end found past maxBytes, is TooLarge;
        // otherwise the caller should read more.
        r.verdict = bytes.size() >= maxBytes || end != std::string_view::npos ? MonitorRequest::Verdict::TooLarge
                                                                            : MonitorRequest::Verdict::Incomplete;
        return r;
    }
    // "GET / HTTP/1.1\n\n" gives lf = 14, crlf = npos, end = 14, so the body starts at 16.
    const std::size_t bodyAt = end + (end == crlf ? 4 : 2);
    std::string_view line = bytes.substr(0, bytes.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    r.verdict = MonitorRequest::Verdict::Bad;
    const std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos || sp1 == 0)
        return r;
    const std::size_t sp2 = line.find(' ', sp1 + 1);
    // Exactly two single spaces: an empty target, a doubled space or a third space makes the
    // request Bad.
    if (sp2 == std::string_view::npos || sp2 == sp1 + 1 || line.find(' ', sp2 + 1) != std::string_view::npos)
        return r;
    const std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    for (char c : method)
        if (!isTokenChar(c))
            return r;
    // Only "HTTP/1." followed by one digit is accepted.
    if (version.size() != 8 || version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
        return r;
    for (char c : target)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
            return r;
    // The absolute form names the scheme and host first.
    for (std::string_view scheme : {"http://", "https://"}) {
        if (target.substr(0, scheme.size()) == scheme) {
            const std::size_t slash = target.find('/', scheme.size());
            target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        }
    }
    if (target.empty() || target.front() != '/')
        return r;
    // The query and fragment are cut off, so "/metrics?x=1" becomes "/metrics".
    target = target.substr(0, target.find_first_of("?#"));

    // The header fields: only what the endpoint uses is kept, but every
    // line must be a field.
    std::optional<std::size_t> contentLength;
    bool chunked = false;
    const std::size_t lineEnd = bytes.find('\n');
    // For "GET / HTTP/1.1\r\n\r\n" the request line's newline is at 15 and end is at 14, so there
    // are no fields.
    std::string_view fields = lineEnd < end ? bytes.substr(lineEnd + 1, end - lineEnd - 1) : std::string_view();
    while (!fields.empty()) {
        std::string_view field = fields.substr(0, fields.find('\n'));
        // min stops the last field, which has no '\n', from removing more than is left.
        fields.remove_prefix(std::min(fields.size(), field.size() + 1));
        if (!field.empty() && field.back() == '\r')
            field.remove_suffix(1);
        const std::size_t colon = field.find(':');
        if (colon == std::string_view::npos || colon == 0)
            return badRequest();   // also a folded line, which starts with a blank
        const std::string_view name = field.substr(0, colon);
        for (char c : name)
            if (!isTokenChar(c))
                return badRequest();
        const std::string_view value = trimmed(field.substr(colon + 1));
        if (sameName(name, "authorization")) {
            if (!r.authorization.empty())
                return badRequest();
            r.authorization = std::string(value);
        } else if (sameName(name, "content-length")) {
            const std::optional<std::size_t> n = decimal(value);
            // A repeated Content-Length is allowed only when it has the same value.
            if (!n || (contentLength && *contentLength != *n))
                return badRequest();
            contentLength = n;
        } else if (sameName(name, "transfer-encoding")) {
            // Any Transfer-Encoding value counts, even alongside a Content-Length.
            chunked = true;
        }
    }
    // Method and path are filled in even for the LengthRequired and BodyTooLarge verdicts returned
    // below.
    r.method = std::string(method);
    r.path = std::string(target);
    if (chunked) {
        r.verdict = MonitorRequest::Verdict::LengthRequired;
        return r;
    }
    const std::size_t length = contentLength.value_or(0);
    if (length > maxBodyBytes) {
        r.verdict = MonitorRequest::Verdict::BodyTooLarge;
        return r;
    }
    if (bytes.size() - bodyAt < length) {
        // The body has not fully arrived, so a default request with the Incomplete verdict is
        // returned.
        r = MonitorRequest{};
        return r;
    }
    r.body = std::string(bytes.substr(bodyAt, length));
    r.verdict = MonitorRequest::Verdict::Complete;
    return r;
}

// Content-Length always gives the body's size, even when headOnly leaves the body out.
// extraHeaders is inserted as given, just before the blank line, so each of its lines must end in
// "\r\n".
std::string monitorResponse(int status, std::string_view contentType, std::string_view body, bool headOnly,
                            std::string_view extraHeaders)
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    out += "Content-Type: ";
    out += contentType;
    out += "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n";
    out += extraHeaders;
    out += "\r\n";
    if (!headOnly)
        out += body;
    return out;
}

} // namespace tv
