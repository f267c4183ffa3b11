#pragma once
// ApiGate: who may use the monitoring endpoint's control API, and how
// often. A request passes when the rate allows it (a bucket of `burst`
// requests filled at `perSecond`, shared by every client, so that guessing
// the token is as slow as using it) and its Authorization header is
// "Bearer " + the token, compared in constant time. An empty token lets
// nothing through.
//
// Lives on the server's thread; not locked.

#include <chrono>
#include <string>
#include <string_view>

namespace tv {

class ApiGate {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr double kPerSecond = 5;
    static constexpr double kBurst = 20;

    enum class Verdict { Pass, Unauthorized, TooMany };

    ApiGate(std::string token, double perSecond = kPerSecond, double burst = kBurst);

    Verdict admit(std::string_view authorization, Clock::time_point now = Clock::now());
    bool open() const { return !token_.empty(); }

private:
    std::string token_;
    double perSecond_;
    double burst_;
    double tokens_;
    Clock::time_point filledAt_{};
};

// Equal texts, taking as long for any text of the same length whatever it
// holds (the length itself is not secret).
bool sameSecret(std::string_view a, std::string_view b);

} // namespace tv
