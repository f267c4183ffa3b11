// The control API's gate: the token as the Authorization header must carry
// it, and a rate shared by every request, right or wrong, so that guessing
// is no faster than using.

#include "httpserver/ApiGate.h"

#include <gtest/gtest.h>

namespace tv {
namespace {

using V = ApiGate::Verdict;
using namespace std::chrono_literals;

TEST(HttpserverApiGate, TheTokenAsTheHeaderCarriesIt)
{
    const std::string token = "0123456789abcdef0123";
    const struct {
        std::string header;
        V verdict;
    } cases[] = {
        {"Bearer " + token, V::Pass},
        {"bearer " + token, V::Pass},
        {"", V::Unauthorized},
        {"Bearer", V::Unauthorized},
        {"Bearer ", V::Unauthorized},
        {"Bearer " + token + "x", V::Unauthorized},
        {"Bearer " + token.substr(1), V::Unauthorized},
        {"Bearer 0123456789ABCDEF0123", V::Unauthorized},
        {"Basic " + token, V::Unauthorized},
        {token, V::Unauthorized},
    };
    // The gate allows 1000 requests a second with a burst of 1000, so the ten checks never reach
    // the limit. The scheme word may be in any case. The token must match exactly, case included,
    // and with no scheme the bare token is refused.
    ApiGate gate(token, 1000, 1000);
    for (const auto& c : cases)
        EXPECT_EQ(gate.admit(c.header), c.verdict) << c.header;

    // An empty token closes the gate, so even an empty Bearer value is refused.
    ApiGate closed("", 1000, 1000);
    EXPECT_FALSE(closed.open());
    EXPECT_EQ(closed.admit("Bearer "), V::Unauthorized) << "an empty token lets nothing through";
    EXPECT_EQ(closed.admit("Bearer x"), V::Unauthorized);
}

TEST(HttpserverApiGate, TheRateHoldsForRightAndWrongAlike)
{
    // The gate allows 2 requests a second with a burst of 3. The three calls at t0 spend the
    // burst, whatever their token. 200 ms regains 0.4 of a request, and 600 ms regains 1.2, enough
    // for one call with 0.2 left. An hour regains only up to the burst of 3.
    ApiGate gate("secret-secret-secret", 2, 3);
    const auto t0 = ApiGate::Clock::now();
    EXPECT_EQ(gate.admit("Bearer wrong", t0), V::Unauthorized);
    EXPECT_EQ(gate.admit("Bearer wrong", t0), V::Unauthorized);
    EXPECT_EQ(gate.admit("Bearer secret-secret-secret", t0), V::Pass);
    EXPECT_EQ(gate.admit("Bearer secret-secret-secret", t0), V::TooMany) << "the burst is spent";
    EXPECT_EQ(gate.admit("Bearer secret-secret-secret", t0 + 200ms), V::TooMany) << "0.4 of a request regained";
    EXPECT_EQ(gate.admit("Bearer secret-secret-secret", t0 + 600ms), V::Pass) << "two a second";
    EXPECT_EQ(gate.admit("Bearer secret-secret-secret", t0 + 600ms), V::TooMany);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(gate.admit("Bearer wrong", t0 + 1h), V::Unauthorized) << "regained, at most the burst";
    EXPECT_EQ(gate.admit("Bearer wrong", t0 + 1h), V::TooMany);
}

TEST(HttpserverApiGate, SameSecret)
{
    EXPECT_TRUE(sameSecret("abc", "abc"));
    EXPECT_TRUE(sameSecret("", ""));
    EXPECT_FALSE(sameSecret("abc", "abd"));
    EXPECT_FALSE(sameSecret("abc", "ab"));
    // Lengths are taken from the views, so a zero byte inside is compared like any other byte.
    EXPECT_FALSE(sameSecret(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

} // namespace
} // namespace tv
