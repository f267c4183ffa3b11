/*
 * Stands in for the console engine: each request from the window or start logic is only recorded
 * in a public field for the test to inspect, and succeed decides whether init starts a run. The
 * handlers given to setRunEnded and setControlEvent are kept so the test can fire them; end()
 * fires runEnded itself, but only when a run had started. preview() raises previewOn, the flag the
 * preview tap is built on.
 */
#pragma once
// Test support: a console engine that runs nothing and records what the
// window and the console's start logic ask of it. GUI thread.

#include "console/ConsoleEngine.h"
#include "engine/EngineBridge.h"
#include "engine/RunEnd.h"
#include "media/PreviewTap.h"

#include <atomic>
#include <string>
#include <utility>
#include <vector>

namespace tv::test {

class FakeConsoleEngine : public ConsoleEngine {
public:
    bool started() const override { return started_; }
    bool init(const std::string& path) override
    {
        inits.push_back(path);
        started_ = succeed;
        // Cuts the name after the last '/' and drops a four-character ending:
        // "/p/Profiles/news.ini" gives start 12, length 20-11-5 = 4, so "news". With no '/',
        // npos+1 wraps to 0 and only the last four characters go.
        profile_ = path.substr(path.rfind('/') + 1, path.size() - path.rfind('/') - 5);
        return succeed;
    }
    std::string outputUrl() const override { return "udp://127.0.0.1:1234"; }
    std::string startError() const override { return "The profile cannot be read"; }
    std::string profile() const override { return profile_; }
    EngineBridge& bridge() override { return bridge_; }
    void setAutoStart(bool on) override { autoStart.push_back(on); }
    void setRunEnded(std::function<void(const RunEnd& end)> handler) override { runEnded = std::move(handler); }
    void setControlEvent(std::function<void(const std::string& text)> handler) override
    {
        controlEvent = std::move(handler);
    }
    void restart() override { ++restarts; }
    void changeNow() override { ++changes; }
    void end(int exitCode, const std::string& reason) override
    {
        ends.emplace_back(exitCode, reason);
        // As the engine does: the end of a run that ran is reported.
        if (started_ && runEnded)
            runEnded(RunEnd{exitCode, reason, 0, true});
        // Cleared after reporting, so a second end() reports nothing.
        started_ = false;
    }
    media::PreviewTap& preview() override
    {
        previewOn = true;
        return tap_;
    }

    // Set false before init to make the start fail; started() then stays false.
    bool succeed = true;
    bool started_ = false;
    std::string profile_;
    std::vector<std::string> inits;
    std::vector<bool> autoStart;
    std::function<void(const RunEnd& end)> runEnded;
    std::function<void(const std::string& text)> controlEvent;
    int restarts = 0;
    int changes = 0;
    std::vector<std::pair<int, std::string>> ends;
    // Declared before tap_, so it already exists when tap_ is constructed from it.
    std::atomic<bool> previewOn{false};

private:
    EngineBridge bridge_;
    media::PreviewTap tap_{previewOn};
};

} // namespace tv::test
