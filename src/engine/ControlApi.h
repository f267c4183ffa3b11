#pragma once
// ControlApi: what the monitoring endpoint's control requests do to a run.
// Five actions, each a POST with a small JSON body:
//
//   /api/pin        {"cell": C, "source": S}   show source S in cell C and
//                                              keep it there (the designer's
//                                              pin of a wall cell)
//   /api/release    {"cell": C}                cell C rotates again
//   /api/change-now {}                         one changer run now
//   /api/reload     {}                         the profile read again (change
//                                              mode, interval, sources; the
//                                              program's own reload where set)
//   /api/stop       {}                         the run ends (exit code 0: asked for)
//
// Cells are the wall places from 1 (as /status numbers them), sources the
// profile's from 1. Every request that reaches an action, carried out or
// refused, is written to the event log with the client's address, the
// action and its result, and told to the host (the console's log view);
// so is every request refused for its token. The answer is JSON:
// {"ok":true,"done":"..."} or {"error":"..."} with 400 (malformed body),
// 404 (no such action), 422 (no such cell or source) or 409 (the run cannot
// do it now).
//
// It also keeps the wall's facts for the page (GET /api/wall): the sources
// with their titles, each cell's pin, the change mode and the run's uptime,
// renewed on its thread after every action and once a second.
//
// Threads: created, used and destroyed on the engine's thread, where the
// host's functions are called. control() gives the server's handlers: they
// only post here. The server must be gone before this object goes (a post
// that arrives after it is dropped, and its client answered 503 by the
// server).

#include "httpserver/MonitorServer.h"
#include "platform/Result.h"

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QTimer;

namespace tv {

struct ControlAction {
    enum class Kind { Pin, Release, ChangeNow, Reload, Stop };
    Kind kind = Kind::ChangeNow;
    int cell = 0;     // from 1 (pin, release)
    int source = 0;   // from 1 (pin)
};

// What a request asks for, or the status and text of its refusal. Pure.
struct ParsedControl {
    std::optional<ControlAction> action;
    int status = 0;
    std::string error;
};
ParsedControl parseControlAction(std::string_view path, std::string_view body);

class ControlApi {
public:
    static constexpr int kFactsIntervalMs = 1000;
    // The facts are renewed only while the page asked for them within this
    // time: nobody watching, the profile is not read every second.
    static constexpr int kFactsIdleMs = 5000;
    // The page lists at most this many sources (a profile may say any count).
    static constexpr int kMaxListedSources = 1000;

    // The run as the API sees it (engine thread).
    struct Facts {
        std::vector<int> pins;                 // per cell: 0 rotating, k pinned to source k
        int sources = 0;                       // the profile's Sources Count
        std::vector<std::string> sourceTitles; // per source, from 1 (at most kMaxListedSources)
        int changeMode = 0;
        int changeInterval = 0;                // seconds
    };
    struct Host {
        std::function<Facts()> facts;
        std::function<void(int slot, int source)> assign;   // slot from 0; source 0 releases
        std::function<void()> changeNow;
        std::function<Status()> reload;
        // Ends the run later (the answer goes out first; the end destroys
        // this object).
        std::function<void(const std::string& reason)> stop;
        // One event: its text, and whether it is a refusal or failure.
        std::function<void(const std::string& text, bool refused)> event;
    };

    explicit ControlApi(Host host);
    ~ControlApi();
    ControlApi(const ControlApi&) = delete;
    ControlApi& operator=(const ControlApi&) = delete;

    // The server's control handlers with `token` (empty: nothing passes).
    MonitorServer::Control control(std::string token);
    // Engine thread: carries out one request from `peer` and logs it.
    MonitorServer::Reply handle(const std::string& path, const std::string& body, const std::string& peer);
    // The wall's facts as JSON (any thread). The first ask after an idle
    // time has them renewed at once on the engine thread.
    std::shared_ptr<const std::string> factsJson();

private:
    MonitorServer::Reply carryOut(const ControlAction& action, const std::string& peer);
    void renewFacts();
    bool factsAskedRecently() const;

    Host host_;
    std::unique_ptr<QObject> context_;   // where the server's posts run
    QTimer* factsTimer_ = nullptr;
    std::atomic<std::int64_t> factsAskedMs_{-1}; // steady clock, ms; -1: never asked
    const std::int64_t startedUnixMs_;
    const std::chrono::steady_clock::time_point startedAt_;
    mutable std::mutex factsLock_;
    std::shared_ptr<const std::string> facts_;   // protected by factsLock_
};

} // namespace tv
