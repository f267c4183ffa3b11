// tilvaron-run as the systemd unit runs it: systemd-analyze accepts the unit
// (this build tree's copy), and the runner, started the way the unit starts
// it under a service manager that listens on a real notification socket and
// with its output on a journal stream, says it is ready once the encoder
// runs, feeds the watchdog while frames come out and only then, and writes
// its lines and events once each.

#include "platform/Process.h"

#include "support/ChildEnd.h"
#include "support/ColourClip.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/NotifySocket.h"
#include "support/Processes.h"
#include "support/StallingOutput.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace tv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::Process;

const std::string kBin = TILVARON_BIN_DIR;
const std::string kUnit = kBin + "/../packaging/tilvaron@.service";

std::string readAll(const std::string& file)
{
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EngineService, SystemdAcceptsTheUnit)
{
    if (!test::haveTool("systemd-analyze"))
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd): the unit was not checked";
    ASSERT_TRUE(fs::exists(kUnit)) << kUnit;
    const std::string unit = readAll(kUnit);
    // The build tree's copy starts this build's runner.
    EXPECT_NE(unit.find("ExecStart=" + kBin + "/tilvaron-run --no-restart "), std::string::npos) << unit;
    // A profile that cannot be used is not started again; a reload is SIGHUP.
    EXPECT_NE(unit.find("\nRestartPreventExitStatus=78\n"), std::string::npos) << unit;
    EXPECT_NE(unit.find("\nExecReload=/bin/kill -HUP $MAINPID\n"), std::string::npos) << unit;
    const std::string out = test::runCommand("systemd-analyze verify --man=no '" + kUnit + "' 2>&1; echo \"rc=$?\"");
    EXPECT_EQ(out, "rc=0\n");
}

TEST(EngineService, NotifiesReadyFeedsTheWatchdogWhileFramesComeAndLogsOnce)
{
    if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
        GTEST_SKIP() << "Player and tilvaron-run are not built in " << kBin;
    if (!test::haveTool("ffmpeg"))
        GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
    test::TempFolder dir("tv-service");
    test::NotifySocket manager;
    ASSERT_TRUE(manager.bound());
    test::makeColourClip({"red", {255, 0, 0}}, dir.file("red.ts"), 160, 120, 60);

    // The output takes the stream for 8 seconds and then no more: the
    // encoder stalls.
    test::StallingOutput output(8s);
    const std::string profile = dir.file("wall.ini");
    std::ofstream(profile) << "[Output]\nURL=" << output.url()
                           << "\nWidth=720\nHeight=576\nColumns=2\nRows=1\nBorder=2\n"
                              "Format=" << test::StallingOutput::kDenseFormat << "\nBorderColor=clWhite\n"
                              "[Main]\nURL=\nWidth=320\nHeight=240\nLeft=0\nTop=0\n"
                           << "[Players]\nCount=2\nAudio=0\nChangeMode=0\nChangeInterval=30\n"
                              "[Sources]\nCount=1\n[Source1]\nTitle=Red\nURL=" << dir.file("red.ts") << "\n"
                           << "[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n"
                              "[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=0\n";

    // The unit's command line and what systemd hands a Type=notify service
    // with WatchdogSec=: the notification socket, the watchdog interval, and
    // standard output and error connected to the journal's stream.
    const std::string log = dir.file("journal");
    std::ofstream(log).flush();
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    const std::string instance = test::instanceName();
    const std::string cmd = "exec env NOTIFY_SOCKET='" + manager.path() + "' WATCHDOG_USEC=30000000 JOURNAL_STREAM=" +
                            std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + " '" + kBin +
                            "/tilvaron-run' --no-restart '" + profile + "' " + instance + " >> '" + log + "' 2>&1";
    auto runner = Process::spawn("/bin/sh", {"-c", cmd});
    ASSERT_TRUE(runner.ok());

    // Until the run ends: READY once, keep-alives while frames come out.
    std::vector<std::string> messages;
    for (std::string m = manager.next(60s); !m.empty(); m = manager.next(30s)) {
        messages.push_back(m);
        if (m == "STOPPING=1")
            break;
    }
    const auto end = test::waitForEnd(runner.value(), 30s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(end->exited && end->code == 4);

    std::string all;
    for (const auto& m : messages)
        all += m + "\n";
    const auto at = [&](const std::string& m) {
        return std::find(messages.begin(), messages.end(), m) - messages.begin();
    };
    const auto count = std::count(messages.begin(), messages.end(), "READY=1");
    EXPECT_EQ(count, 1) << all;
    const auto firstWatchdog = at("WATCHDOG=1");
    const auto firstCountdown =
        std::find_if(messages.begin(), messages.end(),
                     [](const std::string& m) { return m.rfind("STATUS=No progress", 0) == 0; }) -
        messages.begin();
    EXPECT_LT(at("READY=1"), firstWatchdog) << all;
    EXPECT_GE(std::count(messages.begin(), messages.end(), "WATCHDOG=1"), 3) << all;
    // Once the frames stopped, the watchdog was fed no more.
    ASSERT_LT(firstCountdown, static_cast<long>(messages.size())) << all;
    EXPECT_EQ(std::count(messages.begin() + firstCountdown, messages.end(), "WATCHDOG=1"), 0) << all;
    EXPECT_EQ(messages.back(), "STOPPING=1") << all;

    // The journal's lines carry no time of their own, and an event (the
    // engine's "Time out error!") reaches the journal once: sent to it, or,
    // where neither a journal nor syslog takes it, as a line with its
    // priority prefix; never as "tilvaron-run: error: ..." beside it. The
    // engine's entries carry the program's one identifier.
    const std::string journal = readAll(log);
    EXPECT_FALSE(std::regex_search(journal, std::regex(R"((^|\n)\d\d:\d\d:\d\d )"))) << journal;
    EXPECT_EQ(journal.find("tilvaron-run: error:"), std::string::npos) << journal;
    EXPECT_EQ(journal.find("tilvaron-run: information:"), std::string::npos) << journal;
    if (!fs::exists("/run/systemd/journal/socket") && !fs::exists("/dev/log"))
        EXPECT_NE(journal.find("<3>tilvaron-run: Time out error!"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Starting ..."), std::string::npos) << journal;
    EXPECT_TRUE(test::waitUntil([&] { return test::processesWith("MFile" + instance).empty(); }, 10s));
}

} // namespace
} // namespace tv
