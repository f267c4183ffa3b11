#pragma once
// The console's view of the mosaic engine TDM: Init with the display name
// "Tilvaron", the engine's own reason when a start fails (the encoder's last
// error when the engine names none), and the engine's run commands. Holds a
// reference; the engine outlives it. GUI thread, the engine's owner.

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
    EngineBridge& bridge() override;
    void setAutoStart(bool on) override;
    void setRunEnded(std::function<void(const RunEnd& end)> handler) override;
    void setControlEvent(std::function<void(const std::string& text)> handler) override;
    void restart() override;
    void changeNow() override;
    void end(int exitCode, const std::string& reason) override;
    media::PreviewTap& preview() override;

private:
    TDM& dm_;
};

} // namespace tv
