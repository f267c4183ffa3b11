// The control API through the real monitoring server: a table of requests
// (no token, a wrong one, the right one; every action; malformed bodies,
// unknown cells and sources, a huge body) with the status each gets and
// what reached the run (a recording host); the rate limit; and the event
// written for each request with the client's address.

#include "engine/ControlApi.h"

#include "integration/httpserver/HttpExchange.h"
#include "support/QtEventPump.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace tv {
namespace {

using namespace std::chrono_literals;

// The one token the server accepts. The cases also send it without its last character, which must
// be refused like any other wrong token.
const std::string kToken = "f00dfeedcafe0123456789abcdef";

// What the API did to the run, as a list of words.
struct RecordingRun {
    // One entry per call the API made on the host, in call order. The cases show a pin of cell 2
    // arriving as slot 1, and a release arriving as source 0.
    std::vector<std::string> done;
    // Each entry starts with "refused| " or "done| ", so a case can check by prefix alone whether
    // the API wrote it as refused.
    std::vector<std::string> events;
    // Read afresh by the facts callback on every request. Setting it to 0 later makes Change Now
    // answer 409 without rebuilding the API.
    int changeMode = 1;

    ControlApi::Host host()
    {
        ControlApi::Host h;
        // Four cells, with the third pinned to source 3, and five titled sources. The 422 answers
        // take their ranges from these sizes: a cell must be 1 to 4 and a source 1 to 5.
        h.facts = [this] {
            ControlApi::Facts f;
            f.pins = {0, 0, 3, 0};
            f.sources = 5;
            f.sourceTitles = {"One", "Two", "Three", "Four", "Five"};
            f.changeMode = changeMode;
            f.changeInterval = 30;
            return f;
        };
        h.assign = [this](int slot, int source) {
            done.push_back("assign " + std::to_string(slot) + " " + std::to_string(source));
        };
        h.changeNow = [this] { done.push_back("change"); };
        h.reload = [this]() -> Status {
            done.push_back("reload");
            return {};
        };
        h.stop = [this](const std::string& reason) { done.push_back("stop: " + reason); };
        h.event = [this](const std::string& text, bool refused) {
            events.push_back((refused ? "refused| " : "done| ") + text);
        };
        return h;
    }
};

// Adapts test::pumpUntil to the waiting function that httpExchange takes, so a request can be
// answered while the test thread waits.
bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit) { return test::pumpUntil(done, limit); }

class EngineControlApi : public ::testing::Test {
protected:
    // Default rates of 1000 per second with a burst of 1000 keep the table test from ever meeting
    // the rate limit; the limit test passes its own small numbers. The API is made from the
    // recording host first, and its control is then handed to the server, so the server's handlers
    // act on this API.
    void start(double perSecond = 1000, double burst = 1000)
    {
        test::app();
        api = std::make_unique<ControlApi>(run.host());
        MonitorServer::Control control = api->control(kToken);
        control.perSecond = perSecond;
        control.burst = burst;
        auto s = MonitorServer::start({}, [](std::string_view) { return std::nullopt; }, std::move(control));
        ASSERT_TRUE(s.ok()) << s.error();
        server = std::move(s).value();
    }
    test::HttpAnswer post(const std::string& path, const std::string& body, const std::string& token)
    {
        return test::httpExchange(server->port(), test::apiRequest(path, body, token), pump);
    }

    RecordingRun run;
    std::unique_ptr<ControlApi> api;
    // Members are destroyed in reverse order, so the server goes down while the API its control
    // came from still exists.
    std::unique_ptr<MonitorServer> server;   // goes before the API
};

TEST_F(EngineControlApi, RequestsTheirAnswersAndTheirEffect)
{
    start();
    // One byte over the server's body limit must get 413 before any parsing, so that case expects
    // neither an effect nor an event.
    const std::string huge(MonitorServer::kMaxBodyBytes + 1, ' ');
    const struct {
        std::string path;
        std::string body;
        std::string token;
        int status;
        std::string effect;   // "" : nothing reached the run
        std::string event;    // part of the event written ("" : none)
    } cases[] = {
        {"/api/pin", R"({"cell":2,"source":5})", "", 401, "", "POST /api/pin refused: no token"},
        {"/api/pin", R"({"cell":2,"source":5})", "wrong", 401, "", "POST /api/pin refused: wrong token"},
        {"/api/pin", R"({"cell":2,"source":5})", kToken.substr(0, kToken.size() - 1), 401, "", "wrong token"},
        {"/api/stop", "{}", "", 401, "", "POST /api/stop refused: no token"},
        {"/api/pin", R"({"cell":2,"source":5})", kToken, 200, "assign 1 5", "pin cell 2 to source 5: cell 2 shows source 5 \"Five\", pinned"},
        {"/api/release", R"({"cell":3})", kToken, 200, "assign 2 0", "release cell 3: cell 3 rotates again"},
        {"/api/change-now", "", kToken, 200, "change", "change now: a change was asked for"},
        {"/api/reload", "{}", kToken, 200, "reload", "reload the profile: the profile was read again"},
        {"/api/stop", "{}", kToken, 200, "stop: Stopped through the control API by 127.0.0.1", "stop the run: the run stops"},
        {"/api/pin", R"({"cell":2,)", kToken, 400, "", "refused: the body is not JSON"},
        {"/api/pin", R"([1,2])", kToken, 400, "", "must be a JSON object"},
        {"/api/pin", R"({"cell":"2","source":5})", kToken, 400, "", "\"cell\" must be a whole number"},
        {"/api/pin", R"({"cell":2.5,"source":5})", kToken, 400, "", "\"cell\" must be a whole number"},
        {"/api/pin", R"({"cell":2})", kToken, 400, "", "\"source\" must be a whole number"},
        {"/api/pin", R"({"cell":5,"source":1})", kToken, 422, "", "refused, there is no cell 5 (1 to 4)"},
        {"/api/pin", R"({"cell":0,"source":1})", kToken, 422, "", "refused, there is no cell 0"},
        {"/api/pin", R"({"cell":1,"source":6})", kToken, 422, "", "refused, there is no source 6 (1 to 5)"},
        {"/api/release", R"({"cell":-1})", kToken, 422, "", "there is no cell -1"},
        {"/api/explode", "{}", kToken, 404, "", "no action /api/explode"},
        {"/api/pin", huge, kToken, 413, "", ""},
        {"/status", "{}", kToken, 405, "", ""},
    };
    for (const auto& c : cases) {
        // The body is cut to 30 characters so the huge case does not flood the trace, and only the
        // token's first 8 characters are shown.
        SCOPED_TRACE(c.path + " " + c.body.substr(0, 30) + " token " + c.token.substr(0, 8));
        // Cleared per case so each case sees only what its own request caused.
        run.done.clear();
        run.events.clear();
        const test::HttpAnswer a = post(c.path, c.body, c.token);
        EXPECT_EQ(a.status, c.status) << a.headers << a.body;
        // Whatever reaches the run arrives before the answer.
        EXPECT_EQ(run.done, c.effect.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.effect});
        if (c.event.empty()) {
            // If this fails, the first stray event is printed.
            EXPECT_TRUE(run.events.empty()) << run.events.front();
        } else {
            // The event may be written after the answer arrives, so the test waits up to ten
            // seconds for it; the effect on the run was already checked without waiting.
            test::pumpUntil([&] { return !run.events.empty(); }, std::chrono::milliseconds(10s));
            ASSERT_EQ(run.events.size(), 1u);
            EXPECT_NE(run.events[0].find("Control API, 127.0.0.1: "), std::string::npos) << run.events[0];
            EXPECT_NE(run.events[0].find(c.event), std::string::npos) << run.events[0];
            EXPECT_EQ(run.events[0].rfind(c.status == 200 ? "done| " : "refused| ", 0), 0u) << run.events[0];
        }
        // The 413 and 405 answers come from the server itself, so their bodies are not checked as
        // JSON with "ok" or "error".
        if (c.status != 413 && c.status != 405) {
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(a.body)).object();
            EXPECT_EQ(o.contains("ok"), c.status == 200) << a.body;
            EXPECT_EQ(o.contains("error"), c.status != 200) << a.body;
        }
        if (c.status == 401) {
            EXPECT_NE(a.headers.find("WWW-Authenticate: Bearer"), std::string::npos);
        }
    }

    // Change Now where the profile does not rotate is refused, not pretended.
    run.done.clear();
    run.changeMode = 0;
    EXPECT_EQ(post("/api/change-now", "{}", kToken).status, 409);
    EXPECT_TRUE(run.done.empty());
}

TEST_F(EngineControlApi, TheRateIsLimitedForEveryone)
{
    // A burst of 3 refilled at 0.01 per second means a fourth request within the test cannot pass.
    // The refused wrong-token request also spends one, which is why only two good requests succeed
    // before the limit.
    start(0.01, 3);
    EXPECT_EQ(post("/api/change-now", "{}", "wrong").status, 401);
    EXPECT_EQ(post("/api/change-now", "{}", kToken).status, 200);
    EXPECT_EQ(post("/api/change-now", "{}", kToken).status, 200);
    run.done.clear();
    const test::HttpAnswer limited = post("/api/change-now", "{}", kToken);
    EXPECT_EQ(limited.status, 429);
    EXPECT_NE(limited.headers.find("Retry-After: 1"), std::string::npos);
    // A limited request must be stopped before it reaches the API, so no action is recorded.
    EXPECT_TRUE(run.done.empty()) << "nothing reached the run";
    EXPECT_EQ(server->limited(), 1u);
}

TEST_F(EngineControlApi, TheWallsFactsForThePage)
{
    start();
    // The page facts are built from the same host facts: changeMode 1, interval 30, four cells
    // with the third pinned to 3, and "Five" as the fifth title.
    const std::shared_ptr<const std::string> facts = api->factsJson();
    ASSERT_TRUE(facts);
    const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(*facts)).object();
    EXPECT_EQ(o["changeMode"].toInt(), 1);
    EXPECT_EQ(o["changeInterval"].toInt(), 30);
    EXPECT_EQ(o["cells"].toArray().size(), 4);
    EXPECT_EQ(o["cells"].toArray()[2].toObject()["pinnedSource"].toInt(), 3);
    EXPECT_EQ(o["sources"].toArray()[4].toObject()["title"].toString(), "Five");
    EXPECT_GE(o["uptimeSeconds"].toDouble(), 0);
}

} // namespace
} // namespace tv
