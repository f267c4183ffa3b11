/*
 * Turns the monitoring endpoint's control POSTs into actions on a run and keeps the wall's facts
 * as JSON for GET /api/wall. The handlers from control() post each call to context_, so handle()
 * runs on the engine thread. There it parses with parseControlAction(), applies the action through
 * carryOut() and the host's functions, and then renews the facts. The facts text is rebuilt on the
 * engine thread, by the one-second timer while someone asked within kFactsIdleMs, or by a post
 * from factsJson(). It is swapped in under factsLock_, so any thread can take the current pointer.
 */
#include "engine/ControlApi.h"

#include "common/ThreadCall.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <cmath>

namespace tv {

namespace {

using Reply = MonitorServer::Reply;

std::string jsonText(const QJsonObject& o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString() + "\n";
}

Reply refusal(int status, const std::string& text)
{
    return Reply{status, jsonText(QJsonObject{{"error", QString::fromStdString(text)}})};
}

// A whole number of the body, or nothing.
std::optional<int> wholeNumber(const QJsonObject& o, const char* key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    const double d = v.toDouble();
    // Example: 2.5 is refused and 3.0 gives 3. The ±1e9 bound keeps the cast inside int. A key
    // that is absent or a string such as "3" fails isDouble() above.
    if (std::floor(d) != d || d < -1e9 || d > 1e9)
        return std::nullopt;
    return static_cast<int>(d);
}

std::string quoted(const std::string& title) { return "\"" + title + "\""; }

} // namespace

ParsedControl parseControlAction(std::string_view path, std::string_view body)
{
    using Kind = ControlAction::Kind;
    struct Route {
        std::string_view path;
        Kind kind;
        bool cell;
        bool source;
    };
    static constexpr Route kRoutes[] = {
        {"/api/pin", Kind::Pin, true, true},           {"/api/release", Kind::Release, true, false},
        {"/api/change-now", Kind::ChangeNow, false, false}, {"/api/reload", Kind::Reload, false, false},
        {"/api/stop", Kind::Stop, false, false},
    };
    const Route* route = nullptr;
    // The last match wins; the paths are distinct, so at most one matches.
    for (const Route& r : kRoutes)
        if (r.path == path)
            route = &r;
    if (!route)
        return {std::nullopt, 404, "no action " + std::string(path) + " (pin, release, change-now, reload, stop)"};

    // An action without parameters may come without a body.
    QJsonObject o;
    // A body of only spaces, tabs or line ends counts as empty and leaves `o` an empty object. A
    // route that needs "cell" or "source" then fails below with 400.
    if (body.find_first_not_of(" \t\r\n") != std::string_view::npos) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(body.data(), static_cast<qsizetype>(body.size())),
                                                          &error);
        if (error.error != QJsonParseError::NoError)
            return {std::nullopt, 400, "the body is not JSON: " + error.errorString().toStdString()};
        if (!doc.isObject())
            return {std::nullopt, 400, "the body must be a JSON object"};
        o = doc.object();
    }
    ControlAction action;
    action.kind = route->kind;
    if (route->cell) {
        const std::optional<int> cell = wholeNumber(o, "cell");
        if (!cell)
            return {std::nullopt, 400, "\"cell\" must be a whole number (the wall place, from 1)"};
        action.cell = *cell;
    }
    if (route->source) {
        const std::optional<int> source = wholeNumber(o, "source");
        if (!source)
            return {std::nullopt, 400, "\"source\" must be a whole number (the profile's source, from 1)"};
        action.source = *source;
    }
    return {action, 0, {}};
}

ControlApi::ControlApi(Host host)
    : host_(std::move(host)), context_(std::make_unique<QObject>()),
      startedUnixMs_(QDateTime::currentMSecsSinceEpoch()), startedAt_(std::chrono::steady_clock::now())
{
    // Parented to context_, so the timer goes when context_ does and fires on the thread that owns
    // context_.
    factsTimer_ = new QTimer(context_.get());
    factsTimer_->setInterval(kFactsIntervalMs);
    QObject::connect(factsTimer_, &QTimer::timeout, context_.get(), [this] {
        if (factsAskedRecently())
            renewFacts();
    });
    factsTimer_->start();
    // Filled at once, so a factsJson() before the first tick returns text rather than a null
    // pointer.
    renewFacts();
}

ControlApi::~ControlApi() = default;

MonitorServer::Control ControlApi::control(std::string token)
{
    MonitorServer::Control c;
    c.token = std::move(token);
    QObject* context = context_.get();
    c.call = [this, context](MonitorServer::Call call, MonitorServer::Answer answer) {
        // Runs the action later on context_'s thread; `answer` carries the reply back to the
        // server.
        postTo(context, [this, call = std::move(call), answer = std::move(answer)] {
            answer(handle(call.path, call.body, call.peer));
        });
    };
    c.refused = [this, context](const MonitorServer::Call& call, const std::string& why) {
        // Requests refused for their token reach only the host's event log; no action is parsed.
        postTo(context, [this, text = "Control API, " + call.peer + ": POST " + call.path + " refused: " + why] {
            if (host_.event)
                host_.event(text, true);
        });
    };
    return c;
}

MonitorServer::Reply ControlApi::handle(const std::string& path, const std::string& body, const std::string& peer)
{
    const ParsedControl parsed = parseControlAction(path, body);
    if (!parsed.action) {
        if (host_.event)
            host_.event("Control API, " + peer + ": POST " + path + " refused: " + parsed.error, true);
        return refusal(parsed.status, parsed.error);
    }
    // Facts renewed after every parsed request, carried out or refused, so the page sees a pin or
    // release at once.
    const Reply reply = carryOut(*parsed.action, peer);
    renewFacts();
    return reply;
}

MonitorServer::Reply ControlApi::carryOut(const ControlAction& a, const std::string& peer)
{
    using Kind = ControlAction::Kind;
    // The cell count comes from the length of the pins list; with no host facts it is 0, and every
    // action is refused with 409.
    const Facts facts = host_.facts ? host_.facts() : Facts{};
    const int cells = static_cast<int>(facts.pins.size());
    const int sources = facts.sources;
    std::string what;
    switch (a.kind) {
    case Kind::Pin: what = "pin cell " + std::to_string(a.cell) + " to source " + std::to_string(a.source); break;
    case Kind::Release: what = "release cell " + std::to_string(a.cell); break;
    case Kind::ChangeNow: what = "change now"; break;
    case Kind::Reload: what = "reload the profile"; break;
    case Kind::Stop: what = "stop the run"; break;
    }
    const std::string who = "Control API, " + peer + ": " + what;
    auto refuse = [&](int status, const std::string& why) {
        if (host_.event)
            host_.event(who + ": refused, " + why, true);
        return refusal(status, why);
    };
    auto done = [&](const std::string& result) {
        if (host_.event)
            host_.event(who + ": " + result, false);
        return Reply{200, jsonText(QJsonObject{{"ok", true}, {"done", QString::fromStdString(result)}})};
    };

    if (cells == 0)
        return refuse(409, "no run is on air");
    // Cells are checked for pin and release only; the others take no cell.
    if ((a.kind == Kind::Pin || a.kind == Kind::Release) && (a.cell < 1 || a.cell > cells))
        return refuse(422, "there is no cell " + std::to_string(a.cell) + " (1 to " + std::to_string(cells) + ")");
    switch (a.kind) {
    case Kind::Pin: {
        if (a.source < 1 || a.source > sources)
            return refuse(422, "there is no source " + std::to_string(a.source) + " (1 to " +
                                   std::to_string(sources) + ")");
        // The host takes the slot from 0, so cell 1 is slot 0.
        host_.assign(a.cell - 1, a.source);
        // Titles are only as many as listed (at most kMaxListedSources). Example: with 2000
        // sources, pinning source 1500 still works but names no title.
        const std::string title = a.source <= static_cast<int>(facts.sourceTitles.size())
                                      ? " " + quoted(facts.sourceTitles[a.source - 1])
                                      : std::string();
        return done("cell " + std::to_string(a.cell) + " shows source " + std::to_string(a.source) + title +
                    ", pinned");
    }
    case Kind::Release:
        // Source 0 releases the slot back to rotation.
        host_.assign(a.cell - 1, 0);
        return done("cell " + std::to_string(a.cell) + " rotates again");
    case Kind::ChangeNow:
        if (facts.changeMode == 0)
            return refuse(409, "the profile's change mode is \"No change\"");
        host_.changeNow();
        return done("a change was asked for");
    case Kind::Reload: {
        const Status reloaded = host_.reload();
        if (!reloaded)
            return refuse(409, reloaded.error());
        return done("the profile was read again");
    }
    case Kind::Stop: {
        host_.stop("Stopped through the control API by " + peer);
        return done("the run stops");
    }
    }
    // Reached only for a Kind value outside the five enumerators.
    return refusal(500, "unknown action");
}

void ControlApi::renewFacts()
{
    const Facts f = host_.facts ? host_.facts() : Facts{};
    QJsonArray pins;
    for (std::size_t i = 0; i < f.pins.size(); ++i)
        pins.append(QJsonObject{{"cell", static_cast<int>(i + 1)}, {"pinnedSource", f.pins[i]}});
    QJsonArray sources;
    for (std::size_t i = 0; i < f.sourceTitles.size(); ++i)
        sources.append(
            QJsonObject{{"source", static_cast<int>(i + 1)}, {"title", QString::fromStdString(f.sourceTitles[i])}});
    const double uptime =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
    // The start time goes as a double: QJsonValue stores numbers as doubles, and millisecond Unix
    // times fit exactly.
    const QJsonObject o{{"startedUnixMs", static_cast<double>(startedUnixMs_)},
                        {"uptimeSeconds", std::floor(uptime)},
                        {"changeMode", f.changeMode},
                        {"changeInterval", f.changeInterval},
                        {"cells", pins},
                        {"sourceCount", f.sources},
                        {"sources", sources}};
    // Built before taking the lock, so the lock covers only the pointer swap. A reader that still
    // holds the old text keeps it alive.
    auto text = std::make_shared<const std::string>(jsonText(o));
    std::lock_guard guard(factsLock_);
    facts_ = std::move(text);
}

namespace {
std::int64_t steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
} // namespace

bool ControlApi::factsAskedRecently() const
{
    const std::int64_t asked = factsAskedMs_.load();
    // A stored -1 (never asked) always reads as not recent. Example: asked at 10 000 ms gives true
    // up to 15 000 ms.
    return asked >= 0 && steadyMs() - asked <= kFactsIdleMs;
}

std::shared_ptr<const std::string> ControlApi::factsJson()
{
    const bool wasAsked = factsAskedRecently();
    // Stamps the ask time first, so the timer keeps renewing while the page polls.
    factsAskedMs_.store(steadyMs());
    if (!wasAsked)
        postTo(context_.get(), [this] { renewFacts(); });
    std::lock_guard guard(factsLock_);
    return facts_;
}

} // namespace tv
