#pragma once
// MonitorSetup: the monitoring of one run. It makes the cell monitor, the
// wall's alarms and meters (a decorator handed to the frame inputs) when the
// profile asks for them, and the endpoint (the wall's page and picture, the
// control API, /metrics and /status) when a listen address is given; the engine tells it what the run is through the cell
// monitor's host. The engine owns one and starts it before the first picture
// is read.
//
// Threads: the engine's (owner's) thread only; the cell monitor and the
// endpoint run their own threads and stop with it. Errors: a wrong listen
// address or an endpoint that cannot listen is logged and reported; the run
// goes on without the endpoint.

#include "engine/ControlApi.h"
#include "monitor/CellMonitor.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tv {

class MonitorServer;
class MosaicInputs;
class PlayerStatusBlock;
class WallEndpoint;
struct MonitorSettings;

namespace media {
class PreviewTap;
}

class MonitorSetup {
public:
    struct Hooks {
        // An entry of the event log (text, event type).
        std::function<void(const std::string& text, int eventType)> logEvent;
        // A status text.
        std::function<void(const std::string& text)> report;
        // Each monitoring round's cells, for the program.
        std::function<void(const MonitorSnapshot& snapshot)> cells;
    };

    struct Run {
        std::vector<std::shared_ptr<PlayerStatusBlock>> status;
        int players = 0;
        std::string profile;
        std::string instance;
        // Where the endpoint listens ("[HOST:]PORT"; empty: none).
        std::string listen;
        // The composed picture the page shows, and what the control API
        // acts on (both outlive the run).
        media::PreviewTap* preview = nullptr;
        ControlApi::Host control;
    };

    explicit MonitorSetup(Hooks hooks);
    ~MonitorSetup();
    MonitorSetup(const MonitorSetup&) = delete;
    MonitorSetup& operator=(const MonitorSetup&) = delete;

    // Starts the run's monitoring; the decorator, when the profile draws on
    // the wall, goes to `inputs`. `host` says what the run is.
    void start(const MonitorSettings& settings, Run run, MosaicInputs& inputs, CellMonitor::Host host);
    // The endpoint closes and the monitor stops (the run stops).
    void stop();
    // The endpoint closes at once: a successor binds its port.
    void closeEndpoint();
    // The monitor goes (a new run starts from nothing).
    void reset();

    // The run's cell monitor (null before a start) and the endpoint's port
    // (0: none).
    const CellMonitor* monitor() const { return monitor_.get(); }
    std::uint16_t port() const;

private:
    void startEndpoint(const Run& run);

    Hooks hooks_;
    std::unique_ptr<WallEndpoint> endpoint_;   // outlives the server that serves it
    std::unique_ptr<MonitorServer> server_;
    std::unique_ptr<CellMonitor> monitor_;
};

} // namespace tv
