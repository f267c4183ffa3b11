/*
 * Builds and tears down one run's monitoring. start may make a TileDecorator for the inputs and
 * fills the CellMonitor host with callbacks that route events, snapshots and per-slot picture
 * counts to the hooks. It then starts the monitor and, given a listen address, the endpoint. The
 * server must go before the endpoint it serves, which closeEndpoint keeps; stop closes both before
 * stopping the monitor, and reset drops it.
 */
#include "engine/MonitorSetup.h"

#include "common/ListenAddress.h"
#include "common/LogEvent.h"
#include "common/ProfileSettings.h"
#include "engine/CellReader.h"
#include "engine/MosaicInputs.h"
#include "engine/WallEndpoint.h"
#include "httpserver/MonitorServer.h"
#include "monitor/MonitorReport.h"
#include "monitor/TileDecorator.h"

namespace tv {

MonitorSetup::MonitorSetup(Hooks hooks) : hooks_(std::move(hooks)) {}

MonitorSetup::~MonitorSetup() = default;

std::uint16_t MonitorSetup::port() const { return server_ ? server_->port() : 0; }

void MonitorSetup::start(const MonitorSettings& settings, Run run, MosaicInputs& inputs, CellMonitor::Host host)
{
    std::shared_ptr<TileDecorator> decorator;
    // When the profile does not draw on the wall, decorator stays null and the monitor is given
    // null.
    if (settings.drawsOnWall()) {
        decorator = std::make_shared<TileDecorator>(TileDecorator::Options{settings.alarms, settings.meters},
                                                    run.status, run.players);
        inputs.setDecorator(decorator);
    }
    host.logEvent = [this](const std::string& text, bool raised, const std::vector<std::string>& fields) {
        const platform::EventFieldsScope about(fields);
        hooks_.logEvent(text, raised ? kEventLogWarning : kEventLogNotice);
    };
    host.snapshotTaken = [this](const MonitorSnapshot& snap) { hooks_.cells(snap); };
    // The init-capture holds its own copy of the cell list; a slot outside it yields empty counts
    // instead of an out-of-range index.
    host.pictures = [cells = inputs.cells()](int slot) {
        return slot >= 0 && slot < static_cast<int>(cells.size()) ? cells[slot]->counts() : CellPictures{};
    };
    // run.status is moved in only after the decorator was constructed from it.
    monitor_ = std::make_unique<CellMonitor>(settings, std::move(run.status), decorator, std::move(host), run.profile,
                                             run.instance);
    monitor_->start();
    if (!monitor_->artError().empty())
        hooks_.logEvent("The wall's alarm pictures: " + monitor_->artError(), kEventLogWarning);
    if (!run.listen.empty())
        startEndpoint(run);
}

void MonitorSetup::startEndpoint(const Run& run)
{
    auto where = parseListenAddress(run.listen);
    if (!where) {
        hooks_.logEvent("Monitor Listen: " + where.error() + "; no status endpoint", kEventLogError);
        hooks_.report("Monitor Listen: " + where.error());
        return;
    }
    // This needs monitor_ already made for its box, and run.preview must be non-null because it is
    // dereferenced.
    endpoint_ = std::make_unique<WallEndpoint>(monitor_->box(), *run.preview, run.control);
    std::string tokenProblem;
    const std::string tokenFile = WallEndpoint::tokenPath(run.instance);
    MonitorServer::Control control = endpoint_->control(tokenFile, tokenProblem);
    // A token problem does not stop the server: it still starts, with a control API that refuses
    // every request.
    if (!tokenProblem.empty())
        hooks_.logEvent("The control API refuses every request: " + tokenProblem, kEventLogError);
    MonitorServer::Options options;
    options.host = where.value().host;
    options.port = where.value().port;
    auto server = MonitorServer::start(options, endpoint_->pages(), std::move(control));
    if (!server) {
        // The wall stays on air without its endpoint.
        const std::string text = "The status endpoint cannot listen at " + where.value().text() + ": " + server.error();
        hooks_.logEvent(text, kEventLogError);
        hooks_.report(text);
        endpoint_.reset();
        return;
    }
    server_ = std::move(server).value();
    ListenAddress bound = where.value();
    // The port actually bound is reported, and it may differ from the one requested, for example
    // when 0 lets the system choose.
    bound.port = server_->port();
    hooks_.report("Monitoring at http://" + bound.text() + "/ (the wall's page), /metrics and /status");
    if (tokenProblem.empty())
        hooks_.logEvent("The control API takes the token in " + tokenFile, kEventLogInformation);
}

void MonitorSetup::stop()
{
    closeEndpoint();
    if (monitor_)
        monitor_->stop();
}

void MonitorSetup::closeEndpoint()
{
    server_.reset();
    endpoint_.reset();
}

void MonitorSetup::reset() { monitor_.reset(); }

} // namespace tv
