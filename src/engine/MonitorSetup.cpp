#include "engine/MonitorSetup.h"

#include "common/ListenAddress.h"
#include "common/LogEvent.h"
#include "common/ProfileSettings.h"
#include "engine/MosaicInputs.h"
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
    if (settings.drawsOnWall()) {
        decorator = std::make_shared<TileDecorator>(TileDecorator::Options{settings.alarms, settings.meters},
                                                    run.status, run.players);
        inputs.setDecorator(decorator);
    }
    host.logEvent = [this](const std::string& text, bool raised) {
        hooks_.logEvent(text, raised ? kEventLogWarning : kEventLogInformation);
    };
    host.snapshotTaken = [this](const MonitorSnapshot& snap) { hooks_.cells(snap); };
    monitor_ = std::make_unique<CellMonitor>(settings, std::move(run.status), decorator, std::move(host), run.profile,
                                             run.instance);
    monitor_->start();
    if (!monitor_->artError().empty())
        hooks_.logEvent("The wall's alarm pictures: " + monitor_->artError(), kEventLogWarning);
    if (!run.listen.empty())
        startEndpoint(run.listen);
}

void MonitorSetup::startEndpoint(const std::string& listen)
{
    auto where = parseListenAddress(listen);
    if (!where) {
        hooks_.logEvent("Monitor Listen: " + where.error() + "; no status endpoint", kEventLogError);
        hooks_.report("Monitor Listen: " + where.error());
        return;
    }
    MonitorServer::Options options;
    options.host = where.value().host;
    options.port = where.value().port;
    auto box = monitor_->box();
    auto server = MonitorServer::start(options, [box](std::string_view path) -> std::optional<MonitorServer::Page> {
        const std::shared_ptr<const MonitorSnapshot> snap = box->get();
        if (!snap)
            return std::nullopt;
        if (path == "/metrics")
            return MonitorServer::Page{"text/plain; version=0.0.4; charset=utf-8", prometheusText(*snap)};
        if (path == "/status")
            return MonitorServer::Page{"application/json", statusJson(*snap)};
        return std::nullopt;
    });
    if (!server) {
        // The wall stays on air without its endpoint.
        const std::string text = "The status endpoint cannot listen at " + where.value().text() + ": " + server.error();
        hooks_.logEvent(text, kEventLogError);
        hooks_.report(text);
        return;
    }
    server_ = std::move(server).value();
    ListenAddress bound = where.value();
    bound.port = server_->port();
    hooks_.report("Monitoring at http://" + bound.text() + "/metrics and /status");
}

void MonitorSetup::stop()
{
    server_.reset();
    if (monitor_)
        monitor_->stop();
}

void MonitorSetup::closeEndpoint() { server_.reset(); }

void MonitorSetup::reset() { monitor_.reset(); }

} // namespace tv
