// What more outputs cost: the bench wall (16 players on 720x576, composed
// once) encoded with one output, with three outputs of the same Format
// (one encoding, three muxers: a file, UDP to this machine, another file)
// with three outputs of which one is H.264 (two encodings), and with the
// three of a station (MPEG-2 to UDP and to a file standing for the HTTP
// transport stream, one encoding; H.264 HLS into the server's in-memory
// window, a second encoding). Unpaced;
// CPU per output frame, best of three. Prints each figure and its ratio
// against the single output (the baseline, run beside it).

#include "BenchWall.h"

#include "engine/MosaicGraph.h"
#include "engine/MosaicInputs.h"
#include "engine/OutputUrl.h"
#include "httpserver/HlsWindow.h"
#include "media/TFFEncoder.h"

#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace tv;
namespace fs = std::filesystem;

namespace {

constexpr int kFrames = 500;
constexpr int kRuns = 3;
constexpr const char* kMpeg2 = "-vcodec mpeg2video -b:v 3000k -f mpegts";
constexpr const char* kH264 = "-vcodec libx264 -preset veryfast -b:v 1500k -g 50 -pix_fmt yuv420p -f mpegts";

constexpr const char* kHls = "-vcodec libx264 -preset veryfast -b:v 1500k -pix_fmt yuv420p -f hls";
constexpr const char* kHlsUrl = "http://127.0.0.1:8090/hls/index.m3u8";

// (URL, Format) of the outputs after the first; an HLS URL goes to a window.
using Extra = std::vector<std::pair<std::string, std::string>>;

double cpuPerFrameMs(const MosaicPlan& plan, const std::vector<std::vector<std::uint8_t>>& pics,
                     const fs::path& first, const Extra& extra)
{
    MosaicInputs inputs;
    bench::WallChannels channels(pics, inputs);
    if (!channels.ok())
        return 0;
    TFFEncoder enc;
    std::atomic<long> frames{0};
    if (!bench::setUpWallEncoder(enc, inputs, plan, first.string(), frames))
        return 0;
    auto window = std::make_shared<HlsWindow>("index.m3u8");
    const media::OutputFiles files = HlsWindow::taker(window);
    for (const auto& [url, format] : extra)
        if ((isHlsOutput(url) ? enc.AddOutput(0, window->playlistName(),
                                              {MosaicGraph::outputOptions("", "", formatForOutput(url, format), 0)},
                                              {}, files)
                              : enc.AddOutput(0, url, {MosaicGraph::outputOptions("", "", format, 0)})) < 0) {
            std::fprintf(stderr, "bench_outputs: %s\n", enc.LastErrMsg().c_str());
            return 0;
        }
    const double c0 = bench::cpuSeconds(RUSAGE_SELF);
    enc.Start(1);
    while (frames < kFrames)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double cpu = bench::cpuSeconds(RUSAGE_SELF) - c0;
    const long n = frames;
    enc.Stop(true);
    return cpu / n * 1000;
}

} // namespace

int main()
{
    const fs::path dir = fs::temp_directory_path() / ("tv_bench_outputs_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const MosaicPlan plan = bench::wallPlan();
    auto pics = bench::wallPictures(dir, plan.players[0].width, plan.players[0].height);
    if (pics.size() != bench::kWallPlayers) {
        std::fprintf(stderr, "bench_outputs: ffmpeg could not make the test pictures\n");
        return 1;
    }
    // A UDP port of our own that nobody reads: the datagrams are sent and dropped.
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(sink, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::getsockname(sink, reinterpret_cast<sockaddr*>(&a), &len);
    const std::string udp = "udp://127.0.0.1:" + std::to_string(ntohs(a.sin_port)) + "?pkt_size=1316";

    struct Case {
        const char* name;
        Extra extra;
    };
    const Case cases[] = {
        {"1 output (mpeg2video)", {}},
        {"3 outputs, one Format", {{udp, kMpeg2}, {(dir / "b.ts").string(), kMpeg2}}},
        {"3 outputs, 2 mpeg2video + 1 libx264", {{udp, kMpeg2}, {(dir / "h264.ts").string(), kH264}}},
        {"UDP + transport stream + HLS libx264", {{udp, kMpeg2}, {kHlsUrl, kHls}}},
    };
    std::printf("outputs of one wall: %d players on 720x576, %d frames unpaced, best of %d\n", bench::kWallPlayers,
                kFrames, kRuns);
    double baseline = 0;
    for (const Case& c : cases) {
        double best = 0;
        for (int r = 0; r < kRuns; ++r) {
            const double ms = cpuPerFrameMs(plan, pics, dir / "a.ts", c.extra);
            if (ms <= 0) {
                fs::remove_all(dir);
                return 1;
            }
            best = r == 0 ? ms : std::min(best, ms);
        }
        if (baseline == 0)
            baseline = best;
        std::printf("%-38s: %.3f ms CPU per frame, ratio %.3f\n", c.name, best, best / baseline);
    }
    std::printf("target: 3 outputs <= 1.3 x 1 output\n");
    ::close(sink);
    fs::remove_all(dir);
    return 0;
}
