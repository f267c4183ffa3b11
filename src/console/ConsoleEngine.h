#pragma once
// ConsoleEngine: what the console's start logic asks of the mosaic engine.
// TDMConsoleEngine is the implementation over the engine; tests give their
// own. GUI thread.

#include <string>

namespace tv {

class ConsoleEngine {
public:
    virtual ~ConsoleEngine() = default;

    // A profile runs in this process.
    virtual bool started() const = 0;
    // Starts the profile file at `path`; false when it could not start.
    virtual bool init(const std::string& path) = 0;
    // The output address of the running profile.
    virtual std::string outputUrl() const = 0;
    // Why the last start failed.
    virtual std::string startError() const = 0;
    // The name of the profile last started.
    virtual std::string profile() const = 0;
};

} // namespace tv
