/*
 * Decides whether one control request passes. It first applies a token-bucket rate limit shared by
 * every caller, then checks the Bearer header against the token. Every call spends a token before
 * the header is checked.
 */
#include "httpserver/ApiGate.h"

#include <algorithm>

namespace tv {

namespace {
constexpr std::string_view kScheme = "Bearer ";
}

ApiGate::ApiGate(std::string token, double perSecond, double burst)
    : token_(std::move(token)), perSecond_(perSecond), burst_(burst), tokens_(burst)
{
}

ApiGate::Verdict ApiGate::admit(std::string_view authorization, Clock::time_point now)
{
    // A default filledAt_ marks the first call, which starts from the full burst and skips the
    // refill.
    if (filledAt_ != Clock::time_point{}) {
        const double seconds = std::chrono::duration<double>(now - filledAt_).count();
        // Example: with 0 tokens, 0.5 s later at 5/s the bucket holds 2.5, capped at burst. A
        // clock reading earlier than filledAt_ adds nothing.
        tokens_ = std::min(burst_, tokens_ + std::max(0.0, seconds) * perSecond_);
    }
    filledAt_ = now;
    if (tokens_ < 1)
        return Verdict::TooMany;
    // The request is charged before the header is looked at, so wrong guesses use up the rate too.
    tokens_ -= 1;
    // A header that is only "Bearer " or shorter carries no token.
    if (token_.empty() || authorization.size() <= kScheme.size())
        return Verdict::Unauthorized;
    // The scheme's name is not case-sensitive; the token is.
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = authorization[i];
        // OR-ing with 0x20 folds ASCII upper case to lower, so "bearer " and "BEARER " match. The
        // space is unchanged.
        if ((c | 0x20) != (kScheme[i] | 0x20))
            return Verdict::Unauthorized;
    }
    return sameSecret(authorization.substr(kScheme.size()), token_) ? Verdict::Pass : Verdict::Unauthorized;
}

bool sameSecret(std::string_view a, std::string_view b)
{
    // A length mismatch returns at once, since the length is not secret.
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    // Read through a volatile so the loop is not cut short.
    volatile unsigned char result = diff;
    return result == 0;
}

} // namespace tv
