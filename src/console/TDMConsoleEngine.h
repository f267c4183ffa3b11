#pragma once
// The console's start logic over the mosaic engine: Init with the display
// name "Tilvaron", and the engine's own reason when a start fails (the
// encoder's last error when the engine names none). GUI thread, the engine's
// owner.

#include "console/ConsoleEngine.h"

namespace tv {

class TDM;

class TDMConsoleEngine : public ConsoleEngine {
public:
    static constexpr const char* kDisplayName = "Tilvaron";

    explicit TDMConsoleEngine(TDM& dm) : dm_(dm) {}

    bool started() const override;
    bool init(const std::string& path) override;
    std::string outputUrl() const override;
    std::string startError() const override;
    std::string profile() const override;

private:
    TDM& dm_;
};

} // namespace tv
