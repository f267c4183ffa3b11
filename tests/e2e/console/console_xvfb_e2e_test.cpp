// The real program on a real X server: Tilvaron under xvfb-run with a
// default profile of four solid-colour cells and real Players. The operator
// is played by xdotool, through the window's keyboard accelerators (Alt+S
// Start, Alt+P PVW, Alt+X Exit): Start runs the profile, PVW opens the
// preview, which is grabbed from the screen and must show each cell in its
// colour; a second Tilvaron of the same instance says it is running and ends
// with 0; Edit (Alt+E) opens the designer; Exit, answered Yes, ends the
// program with 4 and leaves no Player, zombie or shared-memory object behind.

#include "integration/console/ConsoleFixture.h"

#include "common/InstanceKey.h"
#include "media/PreviewScaler.h"
#include "platform/SharedMemory.h"

#include "support/Processes.h"
#include "support/UdpCapture.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

using namespace tv;
using namespace tv::test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// Zombie children of `parent`.
std::vector<int> zombieChildrenOf(int parent)
{
    std::vector<int> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // pid (comm) state ppid ...
        const std::string stat = readBytes(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && state == 'Z')
            pids.push_back(std::stoi(name));
    }
    return pids;
}

class ConsoleOnXvfb : public ConsoleFixture {
protected:
    void SetUp() override
    {
        ConsoleFixture::SetUp();
        if (!haveTool("xvfb-run") || !haveTool("xdotool"))
            GTEST_SKIP() << "xvfb-run and xdotool are needed (scripts/deps installs xvfb, xauth and xdotool)";
        if (!haveTool("ffmpeg"))
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        if (!fs::exists(kBin + "/Tilvaron") || !fs::exists(kBin + "/Player"))
            GTEST_SKIP() << "Tilvaron and Player are not built in " << kBin;
    }

    // A shell command against the test's X server.
    std::string onDisplay(const std::string& command) const
    {
        return runCommand("DISPLAY=" + quoted(display) + " XAUTHORITY=" + quoted(xauthority) + " " + command +
                          " 2>/dev/null");
    }
    std::string firstWindow(const std::string& title) const
    {
        std::string id = onDisplay("timeout 60 xdotool search --sync --onlyvisible --name " + quoted(title) + " | head -n 1");
        while (!id.empty() && (id.back() == '\n' || id.back() == ' '))
            id.pop_back();
        return id;
    }
    void press(const std::string& window, const std::string& keys) const
    {
        onDisplay("xdotool windowfocus --sync " + window + " key " + keys);
    }
    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", QString::fromStdString(work.file("config")));
        env.insert("TILVARON_BOX_ANSWERS", "yes");
        env.remove("QT_QPA_PLATFORM");
        return env;
    }

    std::string display;
    std::string xauthority;
};

} // namespace

TEST_F(ConsoleOnXvfb, AnOperatorStartsWatchesAndExits)
{
    UdpCapture output;   // holds the output's port for the run
    writeBytes(profiles() + "colours.ini",
               colourProfile(work.folder(), "udp://127.0.0.1:" + std::to_string(output.port()) + "?pkt_size=1316"));
    // The program's own instance key: its default profile.
    InstanceKey key = InstanceKey::open(work.file("config"), "Tilvaron", instance);
    ASSERT_TRUE(key.WriteString("Profile", "colours").ok());

    // xvfb-run starts the X server, runs the program and ends the server
    // when the program ends; the script tells the test where the server is.
    const std::string where = work.file("display");
    const std::string script = "echo \"$DISPLAY $XAUTHORITY\" > " + quoted(where) + "; exec " +
                               quoted(kBin + "/Tilvaron") + " " + instance;
    QProcess first;
    int tilvaron = 0;
    // Whatever fails below, the program is stopped as a service manager
    // would (its players with it), and the X server ends with it.
    struct Stop {
        QProcess& program;
        int& pid;
        ~Stop()
        {
            if (program.state() == QProcess::NotRunning)
                return;
            if (pid > 0)
                ::kill(pid, SIGTERM);
            if (!program.waitForFinished(30000))
                program.terminate();
            program.waitForFinished(10000);
        }
    } stop{first, tilvaron};
    first.setProcessEnvironment(programEnvironment());
    first.setWorkingDirectory(QString::fromStdString(work.folder()));
    first.setStandardErrorFile(QString::fromStdString(work.file("first.err")));
    first.start("xvfb-run", {"-a", "-s", QString("-screen 0 %1x%2x24").arg(kScreenWidth).arg(kScreenHeight), "sh",
                             "-c", QString::fromStdString(script)});
    ASSERT_TRUE(first.waitForStarted(10000));
    ASSERT_TRUE(pumpUntil([&] { return !readBytes(where).empty(); }, 60s)) << readBytes(work.file("first.err"));
    std::istringstream(readBytes(where)) >> display >> xauthority;

    const std::string main = firstWindow("^Talmo Tilvaron");
    ASSERT_FALSE(main.empty()) << readBytes(work.file("first.err"));
    const std::string pidText = onDisplay("xdotool getwindowpid " + main);
    tilvaron = std::atoi(pidText.c_str());
    ASSERT_GT(tilvaron, 0) << pidText;

    // Start (the default profile is selected): four Players come up.
    press(main, "alt+s");
    const std::string channel = "MFile" + instance;
    ASSERT_TRUE(pumpUntil([&] { return processesWith(channel).size() == 4; }, 60s))
        << processesWith(channel).size() << " Players\n" << readBytes(work.file("first.err"));

    // PVW: the preview window shows the mosaic; its cells are grabbed from
    // the screen until they show their colours.
    press(main, "alt+p");
    const std::string preview = firstWindow("^Preview");
    ASSERT_FALSE(preview.empty()) << readBytes(work.file("first.err"));
    std::map<std::string, int> geometry;
    {
        std::istringstream shell(onDisplay("xdotool getwindowgeometry --shell " + preview));
        std::string line;
        while (std::getline(shell, line))
            if (const size_t eq = line.find('='); eq != std::string::npos)
                geometry[line.substr(0, eq)] = std::atoi(line.c_str() + eq + 1);
    }
    const int w = geometry["WIDTH"], h = geometry["HEIGHT"];
    ASSERT_GT(w, 0);
    ASSERT_GT(h, 0);
    const media::PictureBox fit = media::fitInside({720, 576}, {w, h});
    const int left = (w - fit.width) / 2, top = (h - fit.height) / 2;
    const std::string grab = work.file("preview.rgb");
    std::string colours;
    const bool cellsShown = pumpUntil(
        [&] {
            onDisplay("ffmpeg -v error -y -f x11grab -video_size " + std::to_string(w) + "x" + std::to_string(h) +
                      " -i " + quoted(display + "+" + std::to_string(geometry["X"]) + "," + std::to_string(geometry["Y"])) +
                      " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + quoted(grab));
            const std::string rgb = readBytes(grab);
            if (rgb.size() != size_t(w) * h * 3)
                return false;
            colours.clear();
            bool all = true;
            for (int i = 0; i < 4; ++i) {
                const int x = left + kCellCentres[i][0] * fit.width / 720;
                const int y = top + kCellCentres[i][1] * fit.height / 576;
                const auto* px = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * w + x) * 3;
                colours += std::to_string(px[0]) + "," + std::to_string(px[1]) + "," + std::to_string(px[2]) + " ";
                for (int c = 0; c < 3; ++c)
                    all = all && std::abs(px[c] - kCellColours[i].rgb[c]) <= 40;
            }
            return all;
        },
        60s);
    EXPECT_TRUE(cellsShown) << "the preview's cells show " << colours;

    // A second copy of the instance says so and ends with 0.
    QProcess second;
    QProcessEnvironment env = programEnvironment();
    env.insert("DISPLAY", QString::fromStdString(display));
    env.insert("XAUTHORITY", QString::fromStdString(xauthority));
    second.setProcessEnvironment(env);
    second.setWorkingDirectory(QString::fromStdString(work.folder()));
    second.start(QString::fromStdString(kBin + "/Tilvaron"), {QString::fromStdString(instance)});
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_TRUE(second.readAllStandardError().contains(("Tilvaron" + instance + " is running!").c_str()));
    EXPECT_EQ(processesWith(channel).size(), 4u) << "the first copy runs on";

    // Edit opens the designer on the running profile.
    press(main, "alt+e");
    EXPECT_FALSE(firstWindow("^Designer").empty()) << "no designer window";

    // Exit, answered Yes: the program ends with 4 and leaves nothing.
    EXPECT_TRUE(zombieChildrenOf(tilvaron).empty());
    const std::vector<pid_t> players = processesWith(channel);
    press(main, "alt+x");
    ASSERT_TRUE(pumpUntil([&] { return first.state() == QProcess::NotRunning; }, 60s));
    EXPECT_EQ(first.exitCode(), 4) << readBytes(work.file("first.err"));
    EXPECT_NE(readBytes(work.file("first.err")).find("box confirm: Are you sure? -> yes"), std::string::npos);
    // Not even as a zombie: each Player was reaped.
    const auto gone = [&] {
        for (pid_t pid : players)
            if (fs::exists("/proc/" + std::to_string(pid)))
                return false;
        return true;
    };
    EXPECT_TRUE(pumpUntil(gone, 10s)) << "a Player is left";
    for (int i = 0; i < 4; ++i) {
        const std::string n = instance + std::to_string(i);
        EXPECT_FALSE(fs::exists(platform::SharedMemory::objectPath("MFile" + n))) << n;
        EXPECT_FALSE(fs::exists(platform::SharedMemory::objectPath("Global\\AudioAMFile" + n))) << n;
    }
}
