// tilvaron-run kept on air: the changer moves the next source into the right
// cell of the output, a main source that stops sending makes the watchdog
// count down and restart the runner in place (or, without automatic restart,
// end it with exit code 4), SIGHUP reloads the profile, and every other end
// gives the code a service manager expects. No run leaves a Player, a runner
// or a shared-memory channel behind.

#include "channels/MailSlotWire.h"
#include "engine/TDM.h"
#include "platform/DatagramMailbox.h"
#include "platform/InstanceLock.h"
#include "platform/PrivateFolder.h"
#include "engine/SourceChanger.h"
#include "platform/Process.h"

#include "support/MediaProbe.h"
#include "support/StallingOutput.h"
#include "support/UdpCapture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tv::platform::Process;

const std::string kBin = TILVARON_BIN_DIR;

int freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

int freeUdpPort() { return freePort(SOCK_DGRAM); }

// Two characters, so that "MFile" + instance + player index fits a mailbox
// name. Tests run side by side: start from the pid and skip names whose
// instance lock or channels are in use.
std::string instanceName()
{
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    const std::string shmPrefix = "MFile";
    for (int i = 0; i < 36 * 36; ++i) {
        const int n = (::getpid() * 7 + 13 + i) % (36 * 36);
        const std::string name{digits[n / 36], digits[n % 36]};
        tv::platform::InstanceLock lock;
        auto free = lock.acquire("Tilvaron" + name);
        if (!free || !free.value())
            continue;
        bool channels = false;
        for (const auto& e : fs::directory_iterator(tv::platform::PrivateFolder::path()))
            channels = channels || e.path().filename().string().rfind(shmPrefix + name, 0) == 0;
        if (!channels)
            return name;
    }
    return "zz";
}

// "" for a file that cannot be read (a process of /proc that ends while it
// is read).
std::string readFile(const fs::path& file)
{
    try {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::exception&) {
        return {};
    }
}

// Processes whose command line contains `needle`.
std::vector<pid_t> processesWith(const std::string& needle)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string cmdline = readFile(entry.path() / "cmdline");
        for (char& c : cmdline)
            if (c == '\0')
                c = ' ';
        if (cmdline.find(needle) != std::string::npos && std::stoi(name) != ::getpid())
            found.push_back(std::stoi(name));
    }
    return found;
}

template <typename F>
bool waitFor(F done, std::chrono::seconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Position of each line of `wanted` in `text`, one after the other; npos
// when one is missing.
size_t findInOrder(const std::string& text, const std::vector<std::string>& wanted)
{
    size_t at = 0;
    for (const std::string& w : wanted) {
        at = text.find(w, at);
        if (at == std::string::npos)
            return at;
        at += w.size();
    }
    return at;
}

// A profile's text with one key's value replaced.
std::string withValue(std::string text, const std::string& key, const std::string& value)
{
    const size_t at = text.find("\n" + key + "=");
    const size_t end = text.find('\n', at + 1);
    return text.replace(at + key.size() + 2, end - at - key.size() - 2, value);
}

// The colour of every picture of `file` at (x, y), one letter per picture:
// g(rey), s(late), r(ed), l(ime) or o(ther); runs of one letter shortened
// to one.
std::string colourRuns(const fs::path& file, int x, int y)
{
    const std::string rgb = tv::test::runCommand("ffmpeg -v error -i '" + file.string() + "' -vf 'crop=2:2:"
                                                 + std::to_string(x) + ":" + std::to_string(y)
                                                 + ",scale=1:1' -f rawvideo -pix_fmt rgb24 - 2>/dev/null");
    std::string runs;
    for (size_t i = 0; i + 3 <= rgb.size(); i += 3) {
        const int r = static_cast<unsigned char>(rgb[i]), g = static_cast<unsigned char>(rgb[i + 1]),
                  b = static_cast<unsigned char>(rgb[i + 2]);
        char c = 'o';
        if (r > 180 && g < 80 && b < 80)
            c = 'r';
        else if (g > 180 && r < 80 && b < 80)
            c = 'l';
        else if (std::abs(r - 128) < 30 && std::abs(g - 128) < 30 && std::abs(b - 128) < 30)
            c = 'g';
        else if (r < 60 && g < 60 && b > 30 && b < 90)
            c = 's';
        if (runs.empty() || runs.back() != c)
            runs += c;
    }
    // A capture begins where it begins: pictures before the first whole one
    // are no colour.
    return runs.size() > 1 && runs[0] == 'o' ? runs.substr(1) : runs;
}

class EngineRunctlRunner : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
            GTEST_SKIP() << "Player and tilvaron-run are not built in " << kBin;
        if (!tv::test::haveTool("ffmpeg") || !tv::test::haveTool("ffprobe"))
            GTEST_SKIP() << "ffmpeg/ffprobe command-line tools are not installed";
        instance_ = instanceName();
        // Lower case only: the engine lower-cases the output URL.
        dir_ = fs::temp_directory_path() / ("tv_runctl_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        for (const char* colour : {"red", "lime", "blue"})
            tv::test::runCommand(std::string("ffmpeg -v error -y -f lavfi -i color=c=") + colour
                                 + ":size=320x240:rate=25:duration=60 -c:v mpeg2video -b:v 300k '"
                                 + (dir_ / (std::string(colour) + ".ts")).string() + "'");
    }

    void TearDown() override
    {
        stopEveryRunner();
        if (!dir_.empty()) {
            // Nothing of the run may survive it.
            EXPECT_TRUE(processesWith("MFile" + instance_).empty()) << "a Player outlived its run";
            // Nor the instance's lock or the engine's mailbox: the runner
            // ends its process without destructors.
            const std::string lock = tv::platform::InstanceLock::kFilePrefix + std::string("Tilvaron") + instance_;
            const std::string mailbox =
                tv::platform::DatagramMailbox::kSocketPrefix + tv::TDM::engineMailBox(instance_);
            for (const auto& e : fs::directory_iterator(tv::platform::PrivateFolder::path())) {
                const std::string name = e.path().filename();
                EXPECT_EQ(name.find("MFile" + instance_), std::string::npos) << name << " survived the run";
                EXPECT_TRUE(name != lock && name != mailbox) << name << " survived the run";
            }
            fs::remove_all(dir_);
        }
    }

    // A profile of two players side by side over three sources.
    fs::path writeProfile(const std::string& mainUrl, int changeMode, int changeInterval,
                          const std::string& outputUrl = "",
                          const std::string& format = "-vcodec mpeg2video -b:v 2000k -f mpegts")
    {
        const fs::path profile = dir_ / "runctl.ini";
        const std::string url = outputUrl.empty()
                                    ? "UDP://127.0.0.1:" + std::to_string(outPort_) + "?pkt_size=1316"
                                    : outputUrl;
        std::string p = "[Output]\nURL=" + url + "\nWidth=720\nHeight=576\nColumns=2\nRows=1\nBorder=4\n"
                          "Format="
                        + format + "\nBorderColor=clWhite\n[Main]\nURL=" + mainUrl + "\nWidth=64\nHeight=48\nLeft=0\nTop=0\n"
                        + "[Players]\nCount=2\nAudio=0\nChangeMode=" + std::to_string(changeMode)
                        + "\nChangeInterval=" + std::to_string(changeInterval) + "\n[Sources]\nCount=3\n";
        int k = 1;
        for (const char* colour : {"red", "lime", "blue"})
            p += "[Source" + std::to_string(k++) + "]\nURL=" + (dir_ / (std::string(colour) + ".ts")).string()
                 + "\nTitle=\n";
        p += "[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n[Player2]\nLeft=1\nTop=0\nRight=1\nBottom=0\n";
        std::ofstream(profile) << p;
        profile_ = profile;
        return profile;
    }

    Process startRunner(const std::vector<std::string>& options = {})
    {
        std::string cmd = "exec '" + kBin + "/tilvaron-run'";
        for (const auto& o : options)
            cmd += " " + o;
        cmd += " '" + profile_.string() + "' " + instance_ + " > '" + log().string() + "' 2>&1";
        auto runner = Process::spawn("/bin/sh", {"-c", cmd});
        EXPECT_TRUE(runner.ok());
        return runner ? std::move(runner.value()) : Process();
    }

    // A main source that sends for `seconds` and then stops.
    Process startMainSender(int port, int seconds)
    {
        auto sender = Process::spawn(
            "/bin/sh", {"-c", "exec ffmpeg -v error -re -f lavfi -i color=c=gray:size=160x120:rate=25 -t "
                                  + std::to_string(seconds) + " -c:v mpeg2video -f mpegts 'udp://127.0.0.1:"
                                  + std::to_string(port) + "?pkt_size=1316' > /dev/null 2>&1"});
        EXPECT_TRUE(sender.ok());
        return sender ? std::move(sender.value()) : Process();
    }

    // SIGTERM to every runner of this test (a restarted one is no child of
    // ours) until none is left.
    void stopEveryRunner()
    {
        if (profile_.empty())
            return;
        waitFor([&] {
            const auto runners = processesWith(profile_.string());
            for (pid_t pid : runners)
                ::kill(pid, SIGTERM);
            return runners.empty();
        }, 60s);
        waitFor([&] { return processesWith("MFile" + instance_).empty(); }, 10s);
    }

    std::optional<tv::platform::ExitStatus> waitExit(Process& p, std::chrono::seconds limit)
    {
        std::optional<tv::platform::ExitStatus> st;
        waitFor([&] { return (st = p.poll()).has_value(); }, limit);
        if (!st)
            p.kill();
        return st;
    }

    // Runs the profile in `changeMode` (interval 4 s), captures 11 s of the
    // output and classifies both cell centres two times a second: one letter
    // per picture, r(ed), l(ime), b(lue) or o(ther). Ends the runner by
    // SIGTERM, which must give exit code 0.
    std::pair<std::string, std::string> rotation(int changeMode, std::function<void()> during = {})
    {
        writeProfile("", changeMode, 4);
        const fs::path capture = dir_ / "capture.ts";
        Process runner = startRunner();
        // Whatever arrives in the engine's mailbox is dropped: a "Close" there
        // ends nothing.
        std::thread([box = tv::TDM::engineMailBox(instance_)] {
            std::this_thread::sleep_for(3s);
            const auto message = tv::channels::encodeMessage("test", "localhost", "Close");
            tv::platform::DatagramMailbox::send(box, message.data(), message.size());
        }).detach();
        std::thread meanwhile([&] {
            if (!during)
                return;
            std::this_thread::sleep_for(4s);
            during();
        });
        output_.captureTo(capture, 11s);
        meanwhile.join();
        ::kill(runner.pid(), SIGTERM);
        auto st = waitExit(runner, 30s);
        const std::string logText = readFile(log());
        EXPECT_TRUE(st && st->exited && st->code == 0) << logText;

        // Two pictures a second, the cell centres classified.
        const fs::path raw = dir_ / "frames.rgb";
        constexpr int w = 180, h = 144;
        tv::test::runCommand("ffmpeg -v error -y -i '" + capture.string() + "' -vf fps=2 -s " + std::to_string(w) + "x"
                             + std::to_string(h) + " -f rawvideo -pix_fmt rgb24 '" + raw.string() + "'");
        const std::string bytes = readFile(raw);
        const size_t frameBytes = size_t(w) * h * 3;
        auto colourAt = [&](size_t frame, int x, int y) -> std::string {
            const auto* px = reinterpret_cast<const unsigned char*>(bytes.data() + frame * frameBytes
                                                                    + (size_t(y) * w + x) * 3);
            const int r = px[0], g = px[1], b = px[2];
            if (r > 180 && g < 80 && b < 80)
                return "red";
            if (g > 180 && r < 80 && b < 80)
                return "lime";
            if (b > 180 && r < 80 && g < 80)
                return "blue";
            return "other";
        };
        std::string cell0, cell1; // one letter per picture
        for (size_t f = 0; f < bytes.size() / frameBytes; ++f) {
            cell0 += colourAt(f, w / 4, h / 2)[0];
            cell1 += colourAt(f, 3 * w / 4, h / 2)[0];
        }
        log_ = logText;
        RecordProperty("cell0", cell0);
        RecordProperty("cell1", cell1);
        return {cell0, cell1};
    }

    fs::path log() const { return dir_ / "run.log"; }

    fs::path dir_;
    fs::path profile_;
    std::string instance_;
    std::string log_;
    tv::test::UdpCapture output_;
    int outPort_ = output_.port();
};

TEST_F(EngineRunctlRunner, NoChangeKeepsEverySourceAndAKilledPlayerComesBack)
{
    // Meanwhile player 2's process is killed; the runner starts it again.
    const std::string channel = "MFile" + instance_ + "1";
    pid_t killed = 0;
    bool cameBack = false;
    auto [cell0, cell1] = rotation(tv::SourceChanger::NoChange, [&] {
        const auto players = processesWith(channel);
        if (players.size() != 1)
            return;
        killed = players.front();
        ::kill(killed, SIGKILL);
        cameBack = waitFor([&] {
            const auto now = processesWith(channel);
            return now.size() == 1 && now.front() != killed;
        }, 5s);
    });
    SCOPED_TRACE("cell 0: " + cell0 + "\ncell 1: " + cell1 + "\n" + log_);
    EXPECT_NE(killed, 0) << "one Player for " << channel;
    EXPECT_TRUE(cameBack);
    EXPECT_NE(log_.find("Player 2 was ended by signal 9; starting it again in 1 s"), std::string::npos);
    ASSERT_NE(cell0.find('r'), std::string::npos);
    ASSERT_NE(cell1.find('l'), std::string::npos);
    EXPECT_EQ(cell0.find_first_not_of("r", cell0.find('r')), std::string::npos);
    EXPECT_EQ(cell1.find_first_not_of("l", cell1.find('l')), std::string::npos);
}

TEST_F(EngineRunctlRunner, OneByOneMovesTheNextSourceIntoTheRightCell)
{
    auto [cell0, cell1] = rotation(tv::SourceChanger::OneByOne);
    SCOPED_TRACE("cell 0: " + cell0 + "\ncell 1: " + cell1 + "\n" + log_);
    // Player 0 starts with source 1 (red) and gets source 3 (blue) one
    // interval later, while player 1 still shows source 2 (lime).
    const size_t firstRed = cell0.find('r');
    ASSERT_NE(firstRed, std::string::npos);
    const size_t firstBlue = cell0.find('b', firstRed);
    ASSERT_NE(firstBlue, std::string::npos);
    EXPECT_EQ(cell1[firstBlue], 'l');
    EXPECT_EQ(cell0.find_first_not_of("ro", firstRed), firstBlue) << "nothing but red before the first change";
}

TEST_F(EngineRunctlRunner, CircularMovesPicturesBetweenCells)
{
    auto [cell0, cell1] = rotation(tv::SourceChanger::Circular);
    SCOPED_TRACE("cell 0: " + cell0 + "\ncell 1: " + cell1 + "\n" + log_);
    // The first tick swaps the two pictures (cell 0 shows player 1's lime,
    // cell 1 player 0's red) and then gives player 0 source 3: cell 1 turns
    // blue while cell 0 stays lime.
    const size_t firstRed = cell0.find('r');
    ASSERT_NE(firstRed, std::string::npos);
    const size_t swapped = cell0.find('l', firstRed);
    ASSERT_NE(swapped, std::string::npos);
    const size_t firstBlue = cell1.find('b');
    ASSERT_NE(firstBlue, std::string::npos);
    EXPECT_GE(firstBlue + 1, swapped);
    EXPECT_EQ(cell0[firstBlue], 'l');
    EXPECT_EQ(cell1.find_first_not_of("ol"), cell1.find_first_of("rb")) << "lime until the swap";
}

TEST_F(EngineRunctlRunner, GroupChangesEveryPlayerInOnePass)
{
    auto [cell0, cell1] = rotation(tv::SourceChanger::GroupByGroup);
    SCOPED_TRACE("cell 0: " + cell0 + "\ncell 1: " + cell1 + "\n" + log_);
    // One pass: player 0 gets source 3 (blue), player 1 source 1 (red),
    // 100 ms apart.
    const size_t blue = cell0.find('b');
    ASSERT_NE(blue, std::string::npos);
    const size_t lime = cell1.find('l');
    ASSERT_NE(lime, std::string::npos);
    const size_t red = cell1.find('r', lime);
    ASSERT_NE(red, std::string::npos);
    EXPECT_LE(red > blue ? red - blue : blue - red, 2u) << "both within a second";
}

TEST_F(EngineRunctlRunner, StalledOutputRestartsInPlace)
{
    tv::test::StallingOutput output(4s);
    writeProfile("", 0, 600, output.url(), tv::test::StallingOutput::kDenseFormat);
    Process runner = startRunner();

    // The same process runs the same profile under the same instance again.
    ASSERT_TRUE(waitFor([&] {
        const std::string t = readFile(log());
        return t.find("Openning MainTV ...", t.find("Restarting in place")) != std::string::npos;
    }, 90s)) << readFile(log());
    EXPECT_FALSE(runner.poll().has_value()) << readFile(log());
    EXPECT_EQ(processesWith(profile_.string()), std::vector<pid_t>{runner.pid()});
    const std::string logText = readFile(log());
    EXPECT_NE(findInOrder(logText, {"Starting ...", " 4\n", " 3\n", " 2\n", " 1\n", " 0\n", "Time out error!",
                                    "Restarting in place", "Profile ", "instance " + instance_,
                                    "Openning MainTV ..."}),
              std::string::npos)
        << logText;
    EXPECT_EQ(logText.find("is already running"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("exit code"), std::string::npos) << logText;
    // Still ours to stop, and a stop is a success.
    ::kill(runner.pid(), SIGTERM);
    auto st = waitExit(runner, 30s);
    EXPECT_TRUE(st && st->exited && st->code == 0) << readFile(log());
}

// A live main source that goes away for a while takes nothing else with it:
// the output goes on without a gap, every cell keeps moving, the main area
// shows the last picture and then the slate, and once the source sends
// again its pictures are back, all without a restart.
TEST_F(EngineRunctlRunner, MainSourceKilledAndRestoredKeepsTheWallOnAir)
{
    const int mainPort = freeUdpPort();
    writeProfile("udp://127.0.0.1:" + std::to_string(mainPort), 0, 600);
    // A second row without players, where the main picture shows.
    std::string text = readFile(profile_);
    for (const auto& [key, value] : {std::pair{"Rows", "2"}, std::pair{"Top", "300"}})
        text = withValue(text, key, value);
    std::ofstream(profile_) << text;
    Process sender = startMainSender(mainPort, 600);
    std::this_thread::sleep_for(500ms);
    Process runner = startRunner();
    ASSERT_TRUE(waitFor([&] { return readFile(log()).find("Starting ...") != std::string::npos; }, 60s))
        << readFile(log());

    const fs::path capture = dir_ / "through.ts";
    std::thread recorder([&] { output_.captureTo(capture, 24s); });
    std::this_thread::sleep_for(4s);
    sender.kill();
    std::this_thread::sleep_for(10s);
    Process again = startMainSender(mainPort, 600);
    recorder.join();

    const std::string logText = readFile(log());
    EXPECT_LE(output_.longestGap(), 1s) << "the output paused";
    EXPECT_EQ(logText.find("Time out error!"), std::string::npos) << logText;
    EXPECT_EQ(logText.find("Restarting"), std::string::npos) << logText;
    EXPECT_FALSE(runner.poll().has_value()) << logText;
    EXPECT_NE(findInOrder(logText, {"Starting ...", "was lost: no data for", "the wall goes on and opens it again",
                                    "is back"}),
              std::string::npos)
        << logText;
    // The main area: the source's grey, the slate, the grey again (a sender
    // that pauses before it is killed may show the slate once more).
    EXPECT_TRUE(std::regex_match(colourRuns(capture, 6, 306), std::regex("g(sg)+"))) << colourRuns(capture, 6, 306)
                                                                                      << logText;
    // The cells went on (the red and lime clips stay their colour).
    EXPECT_EQ(colourRuns(capture, 180, 140), "r");
    EXPECT_EQ(colourRuns(capture, 540, 140), "l");
    again.kill();
}

TEST_F(EngineRunctlRunner, RestartTakesOverTheHttpPort)
{
    const int httpPort = freePort(SOCK_STREAM);
    writeProfile("", 0, 600, "HTTP://127.0.0.1:" + std::to_string(httpPort));
    const std::string fetch = "timeout 60 ffmpeg -v error -y -i 'http://127.0.0.1:" + std::to_string(httpPort)
                              + "' -t 2 -map 0:v -c copy '";
    Process runner = startRunner();
    ASSERT_TRUE(waitFor([&] { return readFile(log()).find("Starting ...") != std::string::npos; }, 30s))
        << readFile(log());
    // A client of the first run, so that the old server had connections.
    tv::test::runCommand(fetch + (dir_ / "first.ts").string() + "' 2>&1");
    EXPECT_FALSE(tv::test::probeStreams((dir_ / "first.ts").string(), "codec_name").empty()) << readFile(log());

    // A new picture size needs a new run.
    const std::string wider = withValue(readFile(profile_), "Width", "704");
    std::ofstream(profile_) << wider;
    ::kill(runner.pid(), SIGHUP);
    const std::vector<std::string> expected{"it needs a new run", "Restarting in place", "Profile ", "Starting ..."};
    ASSERT_TRUE(waitFor([&] { return findInOrder(readFile(log()), expected) != std::string::npos; }, 60s))
        << readFile(log());
    tv::test::runCommand(fetch + (dir_ / "second.ts").string() + "' 2>&1");
    EXPECT_EQ(tv::test::probeStreams((dir_ / "second.ts").string(), "codec_name,width,height"),
              std::vector<std::string>{"mpeg2video,704,576"})
        << readFile(log());
    EXPECT_EQ(readFile(log()).find("is inuse!"), std::string::npos) << readFile(log());
    EXPECT_FALSE(runner.poll().has_value()) << "the restart ran in the same process";
}

TEST_F(EngineRunctlRunner, UnreachableMainSourceStartsTheWallWithoutIt)
{
    // Nobody sends to the main URL: the wall starts all the same, says so,
    // and keeps trying in the background.
    writeProfile("udp://127.0.0.1:" + std::to_string(freeUdpPort()), 0, 600);
    Process runner = startRunner({"--no-restart"});
    const std::vector<std::string> expected{"Openning MainTV ...", "did not open", "the wall goes on",
                                            "Starting ..."};
    ASSERT_TRUE(waitFor([&] { return findInOrder(readFile(log()), expected) != std::string::npos; }, 60s))
        << readFile(log());
    const fs::path capture = dir_ / "without.ts";
    output_.captureTo(capture, 3s);
    EXPECT_EQ(tv::test::probeStreams(capture.string(), "codec_name,width,height"),
              std::vector<std::string>{"mpeg2video,720,576"})
        << readFile(log());
    EXPECT_FALSE(runner.poll().has_value()) << readFile(log());
    EXPECT_EQ(readFile(log()).find("Restarting"), std::string::npos) << readFile(log());
}

// A stop signal while the main thread waits for the main source to open
// ends the run at once, with 0. No Player, zombie or channel is left
// (TearDown checks the Players and the channels of the instance).
TEST_F(EngineRunctlRunner, SigtermWhileTheMainSourceOpensEndsAtOnce)
{
    writeProfile("udp://127.0.0.1:" + std::to_string(freeUdpPort()), 0, 600);
    for (const char* options : {"--no-restart", ""}) {
        fs::remove(log());
        Process runner = startRunner(*options ? std::vector<std::string>{options} : std::vector<std::string>{});
        ASSERT_TRUE(waitFor([&] { return readFile(log()).find("Openning MainTV ...") != std::string::npos; }, 30s))
            << readFile(log());
        std::this_thread::sleep_for(1s); // well inside the open
        const auto start = std::chrono::steady_clock::now();
        ::kill(runner.pid(), SIGTERM);
        auto st = waitExit(runner, 30s);
        const std::string logText = readFile(log());
        ASSERT_TRUE(st && st->exited) << logText;
        EXPECT_EQ(st->code, 0) << logText;
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << logText;
        EXPECT_NE(logText.find("Stopped by SIGTERM (exit code 0)"), std::string::npos) << logText;
        EXPECT_TRUE(processesWith(profile_.string()).empty()) << "a stop is no restart";
    }
}

// A stalled output without automatic restart is a failure: the encoder is
// stopped and the run ends with 4 (only an input that ends gives 0).
TEST_F(EngineRunctlRunner, StalledOutputWithoutRestartEndsWithFour)
{
    tv::test::StallingOutput output(4s);
    writeProfile("", 0, 600, output.url(), tv::test::StallingOutput::kDenseFormat);
    Process runner = startRunner({"--no-restart"});
    auto st = waitExit(runner, 90s);
    const std::string logText = readFile(log());
    ASSERT_TRUE(st && st->exited) << logText;
    EXPECT_EQ(st->code, 4) << logText;
    EXPECT_NE(findInOrder(logText, {" 4\n", " 0\n", "Time out error!", "Mosaic encoder Terminated!",
                                    "the output had stalled (exit code 4)"}),
              std::string::npos)
        << logText;
    EXPECT_TRUE(processesWith(profile_.string()).empty()) << "no successor without automatic restart";
}

} // namespace


// Every end of a run, with and without automatic restart: the exit code a
// service manager acts on, the line that says why, and nothing of the
// instance left in /dev/shm (TearDown).
TEST_F(EngineRunctlRunner, EveryEndGivesTheCodeAServiceExpects)
{
    struct Case {
        const char* what;
        std::function<void()> prepare; // writes the profile
        int signal;                                       // sent once it runs; 0: none
        int code;
        const char* line;
    };
    const auto running = [this] { writeProfile("", 0, 600); };
    // The running profile with one value changed.
    const auto changed = [this](const char* key, const char* value) {
        return [this, key, value] {
            writeProfile("", 0, 600);
            const std::string text = withValue(readFile(profile_), key, value);
            std::ofstream(profile_) << text;
        };
    };
    const Case cases[] = {
        {"SIGTERM", running, SIGTERM, 0, "Stopped by SIGTERM (exit code 0)"},
        {"SIGINT", running, SIGINT, 0, "Stopped by SIGINT (exit code 0)"},
        {"SIGQUIT", running, SIGQUIT, 0, "Stopped by SIGQUIT (exit code 0)"},
        {"missing profile", [this] { profile_ = dir_ / "missing.ini"; }, 0, 78, "no profile file"},
        {"bad colour", changed("BorderColor", "clNoSuchColour"), 0, 78,
         "The profile cannot be used: Output BorderColor"},
        {"no players", changed("Count", "0"), 0, 78, "Players Count must be at least 1"},
        {"a path in the HTTP URL", [this] { writeProfile("", 0, 600, "HTTP://127.0.0.1:8090/live"); }, 0, 78,
         "the built-in HTTP server serves the stream at every path"},
    };
    for (const char* options : {"", "--no-restart"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + " " + options);
            c.prepare();
            fs::remove(log());
            Process runner = startRunner(*options ? std::vector<std::string>{options} : std::vector<std::string>{});
            if (c.signal != 0) {
                ASSERT_TRUE(waitFor([&] { return readFile(log()).find("Starting ...") != std::string::npos; }, 60s))
                    << readFile(log());
                ::kill(runner.pid(), c.signal);
            }
            auto st = waitExit(runner, 60s);
            const std::string logText = readFile(log());
            ASSERT_TRUE(st && st->exited) << logText;
            EXPECT_EQ(st->code, c.code) << logText;
            EXPECT_NE(logText.find(c.line), std::string::npos) << logText;
            EXPECT_TRUE(processesWith(profile_.string()).empty()) << "an end is no restart";
            EXPECT_TRUE(waitFor([&] { return processesWith("MFile" + instance_).empty(); }, 10s));
        }
    }
}

// SIGHUP reads the profile again: a new title or interval is taken by the
// running wall, a new picture size needs a new run in the same process, and
// a profile that cannot be read leaves the wall as it runs.
TEST_F(EngineRunctlRunner, SighupReloadsTheProfile)
{
    writeProfile("", 0, 600);
    Process runner = startRunner();
    const auto seen = [&](const std::string& text, size_t after = 0) {
        return waitFor([&] { return readFile(log()).find(text, after) != std::string::npos; }, 60s);
    };
    ASSERT_TRUE(seen("Starting ...")) << readFile(log());
    const std::string original = readFile(profile_);

    const std::string renamed = withValue(withValue(original, "Title", "Renamed"), "ChangeInterval", "5");
    std::ofstream(profile_) << renamed;
    ::kill(runner.pid(), SIGHUP);
    ASSERT_TRUE(seen("Reloaded the profile on SIGHUP")) << readFile(log());

    const fs::path kept = dir_ / "kept.ini";
    fs::rename(profile_, kept);
    ::kill(runner.pid(), SIGHUP);
    ASSERT_TRUE(seen("Reload on SIGHUP refused, the wall runs on: no profile file")) << readFile(log());
    fs::rename(kept, profile_);

    const std::string wider = withValue(original, "Width", "704");
    std::ofstream(profile_) << wider;
    ::kill(runner.pid(), SIGHUP);
    ASSERT_TRUE(seen("Reloading the profile on SIGHUP: it needs a new run")) << readFile(log());
    ASSERT_TRUE(seen("Restarting in place")) << readFile(log());
    const size_t restarted = readFile(log()).find("Restarting in place");
    ASSERT_NE(restarted, std::string::npos) << readFile(log());
    ASSERT_TRUE(seen("Starting ...", restarted)) << readFile(log());
    EXPECT_FALSE(runner.poll().has_value()) << "the same process runs on";
    EXPECT_EQ(processesWith(profile_.string()), std::vector<pid_t>{runner.pid()});
    EXPECT_EQ(readFile(log()).find("exit code"), std::string::npos) << readFile(log());

    ::kill(runner.pid(), SIGTERM);
    auto st = waitExit(runner, 30s);
    EXPECT_TRUE(st && st->exited && st->code == 0) << readFile(log());
}
