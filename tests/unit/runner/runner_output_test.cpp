// What the headless runner says, on a terminal and under systemd: the lines
// of each stream, and the messages a service manager receives on a real
// notification socket (as systemd's NOTIFY_SOCKET).

#include "runner/RunnerOutput.h"
#include "platform/ServiceNotify.h"

#include "support/NotifySocket.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace tv {
namespace {

using namespace std::chrono_literals;

struct Captured {
    std::vector<std::string> out;
    std::vector<std::string> err;
};

RunnerStreams streamsInto(Captured& c, bool journal, std::chrono::steady_clock::time_point* now = nullptr)
{
    RunnerStreams s;
    s.out = [&c](const std::string& line) { c.out.push_back(line); };
    s.err = [&c](const std::string& line) { c.err.push_back(line); };
    s.journal = journal;
    if (now)
        s.now = [now] { return *now; };
    return s;
}

// A service manager listening while the object lives (NOTIFY_SOCKET set).
class FakeServiceManager : public test::NotifySocket {
public:
    explicit FakeServiceManager(bool watchdog)
    {
        ::setenv("NOTIFY_SOCKET", path().c_str(), 1);
        if (watchdog)
            ::setenv("WATCHDOG_USEC", "30000000", 1);
        else
            ::unsetenv("WATCHDOG_USEC");
    }
    ~FakeServiceManager()
    {
        ::unsetenv("NOTIFY_SOCKET");
        ::unsetenv("WATCHDOG_USEC");
    }
};

TEST(EngineRunnerOutput, TerminalLinesCarryTheTimeAndEveryFrameCount)
{
    Captured c;
    platform::ServiceNotify none; // no manager: tells nothing
    EXPECT_FALSE(none.active());
    RunnerOutput out(streamsInto(c, false), &none);
    out.line("Profile /srv/news.ini");
    out.status("Starting ...");
    out.status("250");
    out.status("275");
    out.status("4");
    out.mediaLine(MediaLogLine{16, QStringLiteral("udp://x: Connection refused")});
    out.ended(RunEnd{4, "Stopped by SIGTERM"});
    const std::regex stamped(R"(\d\d:\d\d:\d\d (.*))");
    std::vector<std::string> texts;
    for (const std::string& line : c.out) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, stamped)) << line;
        texts.push_back(m[1]);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Profile /srv/news.ini", "Starting ...", "250", "275", "4",
                                               "Stopped by SIGTERM (exit code 4)"}));
    EXPECT_EQ(c.err, std::vector<std::string>{"udp://x: Connection refused"});
}

TEST(EngineRunnerOutput, JournalLinesHaveNoTimeFewerFrameCountsAndPriorities)
{
    Captured c;
    auto now = std::chrono::steady_clock::now();
    RunnerOutput out(streamsInto(c, true, &now), nullptr);
    out.status("Starting ...");
    out.status("25");                 // the first frame count is shown
    now += 30s;
    out.status("775");                // within the interval: not shown
    out.status("3");                  // the watchdog's countdown always is
    out.status("-1");
    now += 31s;
    out.status("1525");               // an interval after the last one shown
    out.mediaLine(MediaLogLine{16, QStringLiteral("error line")});
    out.mediaLine(MediaLogLine{24, QStringLiteral("warning line")});
    out.mediaLine(MediaLogLine{8, QStringLiteral("fatal line")});
    EXPECT_EQ(c.out, (std::vector<std::string>{"Starting ...", "25", "3", "-1", "1525"}));
    EXPECT_EQ(c.err, (std::vector<std::string>{"<3>error line", "<4>warning line", "<2>fatal line"}));
}

TEST(EngineRunnerOutput, ServiceManagerHearsReadinessStatusWatchdogAndStop)
{
    FakeServiceManager manager(true);
    ASSERT_TRUE(manager.bound());
    const platform::ServiceNotify service;
    ASSERT_TRUE(service.active());
    EXPECT_EQ(service.watchdogInterval(), 30s);
    Captured c;
    RunnerOutput out(streamsInto(c, true), &service);

    out.status("Init Players ...");
    out.started();
    out.progress(ProgressSnapshot{25, 25.0});
    out.progress(ProgressSnapshot{25, 0.0});   // no frame moved on: no keep-alive
    out.progress(ProgressSnapshot{50, 25.0});
    out.status("50");                          // frame counts are in the progress status
    out.status("2");
    out.ended(RunEnd{4, "Time out error!"});
    EXPECT_EQ(manager.received(),
              (std::vector<std::string>{"STATUS=Init Players ...", "READY=1",
                                        "STATUS=Encoding: frame 25, 25.0 frames/s", "WATCHDOG=1",
                                        "STATUS=Encoding: frame 50, 25.0 frames/s", "WATCHDOG=1",
                                        "STATUS=No progress: the watchdog counts 2",
                                        "STATUS=Time out error! (exit code 4)", "STOPPING=1"}));
}

// A restart in place is no end: the manager hears that the service reloads
// (and, from the new image, that it is ready again), and no exit code is told.
TEST(EngineRunnerOutput, ARestartInPlaceIsAReloadForTheServiceManager)
{
    FakeServiceManager manager(false);
    ASSERT_TRUE(manager.bound());
    const platform::ServiceNotify service;
    Captured c;
    RunnerOutput out(streamsInto(c, true), &service);
    RunEnd end{4, "Restarting in place"};
    end.restartInPlace = true;
    out.ended(end);
    const auto received = manager.received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], "STATUS=Restarting in place");
    EXPECT_EQ(received[1].rfind("RELOADING=1\nMONOTONIC_USEC=", 0), 0u) << received[1];
    EXPECT_EQ(c.out, std::vector<std::string>{"Restarting in place"});
}

TEST(EngineRunnerOutput, NoWatchdogKeepAliveWithoutAWatchdog)
{
    FakeServiceManager manager(false);
    ASSERT_TRUE(manager.bound());
    const platform::ServiceNotify service;
    EXPECT_EQ(service.watchdogInterval(), 0us);
    Captured c;
    RunnerOutput out(streamsInto(c, false), &service);
    out.started();
    out.progress(ProgressSnapshot{25, 25.0});
    EXPECT_EQ(manager.received(),
              (std::vector<std::string>{"READY=1", "STATUS=Encoding: frame 25, 25.0 frames/s"}));
}

} // namespace
} // namespace tv
