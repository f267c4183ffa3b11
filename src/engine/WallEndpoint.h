#pragma once
// WallEndpoint: what the monitoring endpoint serves for a run, to be handed
// to MonitorServer: the page for a browser at "/", the composed picture at
// /wall.jpg (PreviewJpegFeed, from the encoder's preview tap), /metrics and
// /status from the cells' monitor, the wall's facts at /api/wall and the
// control API (ControlApi) with the token of the instance's token file.
//
// Threads: created and destroyed on the engine's thread; the pages and the
// control handlers it gives run on the server's thread and only read
// snapshots or post. The server must be destroyed before this object.

#include "engine/ControlApi.h"
#include "httpserver/MonitorServer.h"

#include <memory>
#include <string>

namespace tv {

class MonitorSnapshotBox;

namespace media {
class PreviewJpegFeed;
class PreviewTap;
}

class WallEndpoint {
public:
    // The token file of an instance: "api-token" (or "api-token-INSTANCE")
    // in the state folder.
    static std::string tokenPath(const std::string& instance);

    WallEndpoint(std::shared_ptr<MonitorSnapshotBox> snapshots, media::PreviewTap& preview, ControlApi::Host host);
    ~WallEndpoint();
    WallEndpoint(const WallEndpoint&) = delete;
    WallEndpoint& operator=(const WallEndpoint&) = delete;

    MonitorServer::Pages pages() const;
    // The control handlers with the token of `tokenFile`, read or made now;
    // when it cannot be used the API refuses every request and `problem`
    // says why.
    MonitorServer::Control control(const std::string& tokenFile, std::string& problem);

private:
    std::shared_ptr<MonitorSnapshotBox> snapshots_;
    std::shared_ptr<media::PreviewJpegFeed> feed_;
    std::unique_ptr<ControlApi> api_;
};

} // namespace tv
