/*
 * Builds the pages and control handlers that the monitoring server serves for a run. The pages
 * come from a path-matching lambda that holds its own references to the snapshot box and the JPEG
 * feed, plus a raw pointer to the ControlApi. control() reads or creates the token file and gives
 * its token to the ControlApi.
 */
#include "engine/WallEndpoint.h"

#include "monitor/CellMonitor.h"
#include "monitor/MonitorReport.h"
#include "httpserver/WallPage.h"
#include "media/PreviewJpegFeed.h"
#include "platform/InstallLayout.h"
#include "platform/SecretFile.h"

namespace tv {

namespace {
constexpr const char* kTokenFileName = "api-token";
constexpr const char* kJson = "application/json";

using Page = MonitorServer::Page;
} // namespace

std::string WallEndpoint::tokenPath(const std::string& instance)
{
    // With instance "b", the name ends in "api-token-b". With an empty instance it ends in plain
    // "api-token".
    return platform::InstallLayout::current().stateFolder() + kTokenFileName +
           (instance.empty() ? std::string() : "-" + instance);
}

WallEndpoint::WallEndpoint(std::shared_ptr<MonitorSnapshotBox> snapshots, media::PreviewTap& preview,
                           ControlApi::Host host)
    : snapshots_(std::move(snapshots)), feed_(std::make_shared<media::PreviewJpegFeed>(preview)),
      api_(std::make_unique<ControlApi>(std::move(host)))
{
}

WallEndpoint::~WallEndpoint() = default;

MonitorServer::Pages WallEndpoint::pages() const
{
    // The server, and with it these pages, goes before this object.
    return [box = snapshots_, feed = feed_, api = api_.get()](std::string_view path)
               -> std::optional<MonitorServer::Page> {
        if (path == "/" || path == "/index.html")
            return Page("text/html; charset=utf-8", std::string(wallPageHtml()), 200, std::string(kWallPageHeaders));
        if (path == "/wall.jpg") {
            const std::shared_ptr<const std::string> jpeg = feed->picture();
            if (!jpeg)
                return Page("text/plain; charset=utf-8", "No picture yet\n", 503, "Retry-After: 1\r\n");
            return Page("image/jpeg", *jpeg);
        }
        if (path == "/api/wall") {
            const std::shared_ptr<const std::string> facts = api->factsJson();
            // With no facts available this gives no page at all, not an empty JSON body.
            return facts ? std::optional(Page(kJson, *facts)) : std::nullopt;
        }
        // Only /metrics and /status need a monitor snapshot. Before the first snapshot exists,
        // they give no page.
        const std::shared_ptr<const MonitorSnapshot> snap = box->get();
        if (!snap)
            return std::nullopt;
        if (path == "/metrics")
            return Page("text/plain; version=0.0.4; charset=utf-8", prometheusText(*snap));
        if (path == "/status")
            return Page(kJson, statusJson(*snap));
        return std::nullopt;
    };
}

MonitorServer::Control WallEndpoint::control(const std::string& tokenFile, std::string& problem)
{
    auto token = platform::loadOrCreateSecret(tokenFile);
    // problem is cleared when the secret loads, so a stale message from an earlier call does not
    // remain.
    problem = token ? std::string() : token.error();
    // A failed load passes an empty token on.
    return api_->control(token ? token.value() : std::string());
}

} // namespace tv
