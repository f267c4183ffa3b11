// The wall's page and its picture: what serving them costs a running wall.
// tilvaron-run on a wall of N x N generated clips (720x576 mpeg2video over
// UDP, the monitoring endpoint on; N = 4 unless told) is measured in windows
// of kWindowSeconds,
// alternately with nobody watching and with kBrowsers simulated browsers
// doing what the page does (/status every second, /api/wall every two,
// /wall.jpg again 330 ms after each picture arrived), kRounds of each. It
// prints the CPU of the engine process and of the whole wall (engine and
// Players) in each case, and the serving cost as a share of the wall's CPU
// (target: <= 5 %) two ways: the difference of the wall's CPU, and the CPU
// of the threads that serve (the endpoint's "tv-monitor" and the picture's
// "tv-wallpic"), which a shared machine's noise does not blur; and the
// pictures the browsers received per second.
//
//   scripts/bench wall_page [BROWSERS [N]]

#include "../live/ProcessCpu.h"
#include "platform/SpawnProcess.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>


using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

constexpr int kBrowsers = 10;
constexpr int kSide = 4;
constexpr int kWindowSeconds = 10;
constexpr int kRounds = 3;
constexpr int kWarmUpSeconds = 10;

int freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// One GET; the bytes of the answer (0: none).
std::size_t get(int port, const std::string& path)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t total = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
            total += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return total;
}

// What one page does while `on`; counts the pictures it received.
void browse(int port, const std::atomic<bool>& on, const std::atomic<bool>& done, std::atomic<long>& pictures)
{
    auto nextStatus = steady_clock::now(), nextFacts = steady_clock::now(), nextPicture = steady_clock::now();
    while (!done) {
        if (!on) {
            std::this_thread::sleep_for(20ms);
            continue;
        }
        const auto now = steady_clock::now();
        if (now >= nextStatus) {
            get(port, "/status");
            nextStatus = now + 1s;
        }
        if (now >= nextFacts) {
            get(port, "/api/wall");
            nextFacts = now + 2s;
        }
        if (now >= nextPicture) {
            if (get(port, "/wall.jpg") > 1000)
                ++pictures;
            nextPicture = steady_clock::now() + 330ms;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// CPU seconds of the threads of `pid` named one of `names`.
double threadSeconds(pid_t pid, const std::vector<std::string>& names)
{
    double total = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "stat");
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        const auto open = text.find('('), close = text.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        if (std::find(names.begin(), names.end(), text.substr(open + 1, close - open - 1)) == names.end())
            continue;
        std::istringstream rest(text.substr(close + 2));
        std::vector<std::string> f((std::istream_iterator<std::string>(rest)), {});
        if (f.size() > 12)
            total += (std::stod(f[11]) + std::stod(f[12])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
    return total;
}

const std::vector<std::string> kServingThreads = {"tv-monitor", "tv-wallpic"};

} // namespace

int main(int argc, char** argv)
{
    const int browsers = argc > 1 ? std::max(1, std::atoi(argv[1])) : kBrowsers;
    const int side = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 5) : kSide;
    const int cells = side * side;
    const std::string bin = TILVARON_BIN_DIR;
    char pattern[] = "/tmp/tv_bench_wall_page-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    const fs::path dir = pattern;
    std::string profile = "[Output]\nURL=udp://127.0.0.1:" + std::to_string(freePort(SOCK_DGRAM)) +
                          "?pkt_size=1316\nWidth=720\nHeight=576\nColumns=" + std::to_string(side) +
                          "\nRows=" + std::to_string(side) + "\nBorder=4\n"
                          "Format=-vcodec mpeg2video -b:v 3000k -f mpegts\nBorderColor=clWhite\n"
                          "[Main]\nURL=\nWidth=96\nHeight=72\nLeft=1000\nTop=1000\n"
                          "[Players]\nCount=" + std::to_string(cells) + "\nAudio=0\nChangeMode=0\nChangeInterval=600\n"
                          "[Sources]\nCount=" + std::to_string(cells) + "\n";
    const std::string clip = (dir / "clip.ts").string();
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:duration=" +
                            std::to_string(kWarmUpSeconds + 2 * kRounds * kWindowSeconds + 60) +
                            " -c:v mpeg2video -b:v 500k '" + clip + "'";
    if (std::system(cmd.c_str()) != 0)
        return 1;
    for (int i = 1; i <= cells; ++i) {
        const std::string c = std::to_string((i - 1) % side), r = std::to_string((i - 1) / side);
        profile += "[Source" + std::to_string(i) + "]\nURL=" + clip + "\nTitle=Channel " + std::to_string(i) +
                   "\n[Player" + std::to_string(i) + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" +
                   r + "\n";
    }
    std::ofstream(dir / "wall.ini") << profile;

    const int port = freePort(SOCK_STREAM);
    const std::string runner = bin + "/tilvaron-run", monitor = "127.0.0.1:" + std::to_string(port),
                      ini = (dir / "wall.ini").string(), state = "XDG_STATE_HOME=" + (dir / "state").string();
    tv::platform::SpawnOptions options;
    options.dieWithThisProcess = false;
    options.newProcessGroup = false;
    options.environment = {state};
    options.outputFile = (dir / "run.log").string();
    const pid_t pid = tv::platform::spawnProcess(runner, {"--monitor", monitor, ini, "B"}, options);
    if (pid <= 0) {
        std::fprintf(stderr, "bench_wall_page: %s does not start\n", runner.c_str());
        return 1;
    }
    std::this_thread::sleep_for(seconds(kWarmUpSeconds));
    if (::waitpid(pid, nullptr, WNOHANG) == pid) {
        std::ifstream in(dir / "run.log");
        std::fprintf(stderr, "bench_wall_page: tilvaron-run ended:\n%s\n",
                     std::string((std::istreambuf_iterator<char>(in)), {}).c_str());
        fs::remove_all(dir);
        return 1;
    }

    std::atomic<bool> on{false}, done{false};
    std::atomic<long> pictures{0};
    std::vector<std::thread> pages;
    for (int b = 0; b < browsers; ++b)
        pages.emplace_back([&] { browse(port, on, done, pictures); });

    double wall[2] = {}, engine[2] = {}, serving[2] = {}, received = 0;
    for (int round = 0; round < 2 * kRounds; ++round) {
        const int watched = round % 2;
        on = watched;
        if (watched)
            std::this_thread::sleep_for(1s);   // the feed wakes up
        const long before = pictures;
        tv::bench::TreeCpu cpu(pid);
        cpu.start();
        const double serving0 = threadSeconds(pid, kServingThreads);
        std::this_thread::sleep_for(seconds(kWindowSeconds));
        double root = 0;
        wall[watched] += cpu.stop(&root);
        engine[watched] += root;
        serving[watched] += threadSeconds(pid, kServingThreads) - serving0;
        if (watched)
            received += static_cast<double>(pictures - before);
    }
    done = true;
    for (auto& t : pages)
        t.join();
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    fs::remove_all(dir);

    const double seconds = kRounds * kWindowSeconds;
    std::printf("%d x %d wall, 720x576, %d windows of %d s each way\n", side, side, kRounds, kWindowSeconds);
    std::printf("engine CPU  %d browsers %6.1f %% | nobody watching %6.1f %% | ratio %.3f\n", browsers,
                100 * engine[1] / seconds, 100 * engine[0] / seconds, engine[0] > 0 ? engine[1] / engine[0] : 0.0);
    std::printf("wall CPU    %d browsers %6.1f %% | nobody watching %6.1f %% | ratio %.3f\n", browsers,
                100 * wall[1] / seconds, 100 * wall[0] / seconds, wall[0] > 0 ? wall[1] / wall[0] : 0.0);
    std::printf("serving threads %d browsers %6.1f %% | nobody watching %6.1f %%\n", browsers,
                100 * serving[1] / seconds, 100 * serving[0] / seconds);
    std::printf("serving cost: %.1f %% of the wall's CPU by the difference, %.1f %% by the serving threads "
                "(target <= 5 %%); %.1f pictures/s per browser\n",
                wall[0] > 0 ? 100 * (wall[1] - wall[0]) / wall[0] : 0.0,
                wall[0] > 0 ? 100 * serving[1] / wall[0] : 0.0, received / seconds / browsers);
    return 0;
}
