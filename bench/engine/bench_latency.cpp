// Added latency of the mosaic: one live source whose picture flips between
// black and white every second (with a tone while it is white) is sent by
// an ffmpeg sender to the four players of a 2 x 2 wall and, in the same
// run, to a receiver of this benchmark, which reads it directly. The delay
// between a flip becoming visible in the direct stream and in a cell of the
// output (both read back as a live receiver decodes them, at the arrival of
// the datagrams) is the added latency; median and maximum over every flip
// of every cell. Beside it the ffmpeg command line doing the same graph on
// the same live sources. With sound on (the first player's sound, Players
// Audio 1) it also prints how far the tone's onset is from the flip in the
// output, against the same figure of the direct stream (A/V offset). Under
// each engine's row: the age of the cells' pictures when the wall read them,
// split into first packet -> decoded -> written -> read, from its /status.
//
//   bench_latency [--seconds 20] [--warmup 8] [--no-sound] [--no-silent]
//                 [--no-ffmpeg] [--rounds 1] [--engine LABEL=BINDIR[+Section.Key=V][+ENV=V]]...
//
// scripts/bench latency runs it.

#include "../live/LiveWall.h"

#include <iostream>

using namespace tv::bench;
using tv::MosaicPlan;

namespace {

constexpr int kCells = 4;
// Luma above this reads as white.
constexpr double kWhite = 128;
// Sound: windows of 5 ms; an onset is a window above kToneLevel after at
// least kQuietBefore of windows below it.
constexpr double kSoundWindow = 0.005;
constexpr double kToneLevel = 0.1;
constexpr double kQuietBefore = 0.2;
constexpr int kLongestOpenSeconds = 30;

struct Options : RunOptions {
    bool silent = true;
    bool sound = true;
};

// A picture changing between black and white.
struct Flip {
    Clock::time_point available;
    double pts = 0;
    bool toWhite = false;
};

// The flips of one area of the pictures, and the tone onsets.
struct StreamEvents {
    std::vector<std::vector<Flip>> flips;   // per area
    std::vector<double> onsets;             // pts of the tone's onsets
};

struct Area {
    int x0, y0, x1, y1;
};

StreamEvents events(const UdpRecord& record, const std::vector<Area>& areas, std::string& error)
{
    StreamEvents e;
    e.flips.resize(areas.size());
    std::vector<int> state(areas.size(), -1);
    double quiet = 0;
    bool loud = false;
    double windowPts = -1;
    double sumSquares = 0;
    int samples = 0;
    const bool ok = StreamReadback::read(
        record,
        [&](Clock::time_point available, double pts, const AVFrame& pic) {
            for (std::size_t a = 0; a < areas.size(); ++a) {
                const Area& r = areas[a];
                const int white = meanLuma(pic, r.x0, r.y0, r.x1, r.y1) > kWhite ? 1 : 0;
                if (state[a] >= 0 && white != state[a])
                    e.flips[a].push_back({available, pts, white == 1});
                state[a] = white;
            }
        },
        [&](double pts, const std::vector<float>& mono, int rate) {
            const int window = std::max(1, static_cast<int>(rate * kSoundWindow));
            for (std::size_t i = 0; i < mono.size(); ++i) {
                if (samples == 0)
                    windowPts = pts + double(i) / rate;
                sumSquares += double(mono[i]) * mono[i];
                if (++samples < window)
                    continue;
                const bool now = std::sqrt(sumSquares / samples) > kToneLevel;
                if (now && !loud && quiet >= kQuietBefore)
                    e.onsets.push_back(windowPts);
                quiet = now ? 0 : quiet + kSoundWindow;
                loud = now;
                samples = 0;
                sumSquares = 0;
            }
        },
        error);
    if (!ok)
        e.flips.clear();
    return e;
}

struct Spread {
    int count = 0;
    double median = 0, max = 0, min = 0;
};

Spread spreadOf(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.count = static_cast<int>(v.size());
    s.median = v[v.size() / 2];
    s.max = v.back();
    s.min = v.front();
    return s;
}

struct LatencyFigures {
    bool ok = false;
    std::string error;
    Spread latencyMs;     // added latency, every flip of every cell without sound
    Spread soundCellMs;   // the same of the cell whose sound is sent (sound on)
    Spread avMs;          // output: tone onset - flip to white, cell 0
    Spread directAvMs;    // the same in the direct stream
    double cpuCores = 0;
    FlowFigures flow;     // the engine's own accounting of its cells' pictures
};

// Offsets (ms) of each flip to white from the nearest tone onset, within half a second.
std::vector<double> avOffsets(const std::vector<Flip>& flips, const std::vector<double>& onsets, double from, double to)
{
    std::vector<double> v;
    for (const Flip& f : flips) {
        if (!f.toWhite || f.pts < from || f.pts > to)
            continue;
        double best = 1e9;
        for (double o : onsets)
            if (std::fabs(o - f.pts) < std::fabs(best))
                best = o - f.pts;
        if (std::fabs(best) < 0.5)
            v.push_back(best * 1000);
    }
    return v;
}

struct Bench {
    Options o;
    fs::path dir;
    UdpRecorder direct;
    UdpRecorder output;
    std::string clip;

    std::string outputUrl() const { return "udp://127.0.0.1:" + std::to_string(output.port()) + "?pkt_size=1316"; }

    // Runs `run` on the flip source sent to `ports` and to the direct
    // receiver; measures during the window.
    LatencyFigures measureRun(MeasuredRun run, const std::vector<int>& ports, const std::vector<Area>& cellAreas,
                              bool sound)
    {
        LatencyFigures f;
        std::vector<int> all = ports;
        all.push_back(direct.port());
        direct.start();
        output.start();
        Senders senders;
        // One sender for the cells and the direct receiver: the same datagrams at the same moment.
        if (!senders.start(clip, all, dir / "senders.log", static_cast<int>(all.size()))) {
            f.error = "the sender cannot start";
            return f;
        }
        const pid_t pid = spawnLogged(run.program, run.args, run.log, run.env);
        // The command line opens its live inputs one after the other before
        // it sends anything: the warm-up counts from the output's start.
        output.waitForData(std::chrono::seconds(kLongestOpenSeconds));
        std::this_thread::sleep_for(std::chrono::seconds(o.warmUp));
        if (!stillRunning(pid)) {
            f.error = run.program + " ended: " + tail(run.log);
            senders.stop();
            direct.stop();
            output.stop();
            return f;
        }
        TreeCpu tree(pid);
        tree.start();
        const std::vector<CellFlow> flow0 = run.statusPort ? readFlow(run.statusPort) : std::vector<CellFlow>{};
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(o.seconds));
        const Clock::time_point to = Clock::now();
        if (run.statusPort)
            f.flow = flowOver(flow0, readFlow(run.statusPort), std::chrono::duration<double>(Clock::now() - from).count());
        f.cpuCores = tree.stop() / std::chrono::duration<double>(to - from).count();
        endProcess(pid);
        senders.stop();
        direct.stop();
        output.stop();

        if (std::getenv("TV_BENCH_KEEP")) {
            std::ofstream(run.log.string() + ".direct.ts", std::ios::binary)
                .write(reinterpret_cast<const char*>(direct.record().bytes.data()),
                       static_cast<std::streamsize>(direct.record().bytes.size()));
            std::ofstream(run.log.string() + ".output.ts", std::ios::binary)
                .write(reinterpret_cast<const char*>(output.record().bytes.data()),
                       static_cast<std::streamsize>(output.record().bytes.size()));
        }
        std::string error;
        const StreamEvents in = events(direct.record(), {{280, 200, 440, 376}}, error);
        if (in.flips.empty()) {
            f.error = "direct stream: " + error;
            return f;
        }
        const StreamEvents out = events(output.record(), cellAreas, error);
        if (out.flips.empty()) {
            f.error = "output: " + error;
            return f;
        }
        std::vector<double> latencies;
        std::vector<double> soundCell;
        for (std::size_t c = 0; c < out.flips.size(); ++c) {
            for (const Flip& flip : out.flips[c]) {
                if (flip.available < from || flip.available > to)
                    continue;
                // The direct flip of the same kind that came last before it.
                const Flip* match = nullptr;
                for (const Flip& d : in.flips[0])
                    if (d.toWhite == flip.toWhite && d.available <= flip.available)
                        match = &d;
                if (!match)
                    continue;
                const double ms = std::chrono::duration<double, std::milli>(flip.available - match->available).count();
                (sound && c == 0 ? soundCell : latencies).push_back(ms);
            }
        }
        f.latencyMs = spreadOf(latencies);
        f.soundCellMs = spreadOf(soundCell);
        if (sound) {
            auto ptsRange = [&](const std::vector<Flip>& flips) {
                double lo = 1e18, hi = -1e18;
                for (const Flip& fl : flips)
                    if (fl.available >= from && fl.available <= to) {
                        lo = std::min(lo, fl.pts);
                        hi = std::max(hi, fl.pts);
                    }
                return std::pair{lo, hi};
            };
            const auto [olo, ohi] = ptsRange(out.flips[0]);
            const auto [ilo, ihi] = ptsRange(in.flips[0]);
            f.avMs = spreadOf(avOffsets(out.flips[0], out.onsets, olo, ohi));
            f.directAvMs = spreadOf(avOffsets(in.flips[0], in.onsets, ilo, ihi));
        }
        f.ok = f.latencyMs.count > 0;
        if (!f.ok)
            f.error = "no flip reached the output in the window";
        return f;
    }

    std::vector<int> cellPorts()
    {
        std::vector<int> p;
        for (int i = 0; i < kCells; ++i)
            p.push_back(freeUdpPort());
        return p;
    }

    static std::vector<Area> areasOf(const MosaicPlan& plan)
    {
        std::vector<Area> a;
        for (const auto& p : plan.players)
            a.push_back({p.x + p.width / 4, p.y + p.height / 4, p.x + 3 * p.width / 4, p.y + p.height / 2});
        return a;
    }

    LatencyFigures runEngine(const EngineSpec& e, bool sound, const std::string& tag)
    {
        const std::vector<int> p = cellPorts();
        std::vector<std::string> urls;
        for (int port : p)
            urls.push_back("udp://127.0.0.1:" + std::to_string(port));
        const std::string text = wallProfile(urls, outputUrl(), sound ? 1 : 0, o.codec, e.profileKeys);
        fs::create_directories(dir / "Profiles");
        const fs::path profile = dir / "Profiles" / (tag + ".ini");
        std::ofstream(profile) << text;
        const int statusPort = freeTcpPort();
        MeasuredRun run{e.bin + "/tilvaron-run",
                        {"--no-restart", "--monitor", "127.0.0.1:" + std::to_string(statusPort), profile.string(),
                         freeInstanceName()},
                        e.env, dir / (tag + ".log"), statusPort};
        return measureRun(run, p, areasOf(planOf(text)), sound);
    }

    LatencyFigures runCommandLine(bool sound, const std::string& tag)
    {
        const std::vector<int> p = cellPorts();
        std::vector<std::string> urls;
        std::vector<std::vector<std::string>> inputs;
        for (int port : p) {
            urls.push_back("udp://127.0.0.1:" + std::to_string(port));
            inputs.push_back({"-i", urls.back()});
        }
        const MosaicPlan plan = planOf(wallProfile(urls, outputUrl(), 0, o.codec));
        MeasuredRun run{kFfmpeg, commandLineMosaic(plan, inputs, outputUrl(), o.codec, sound ? 0 : -1), {}, dir / (tag + ".log")};
        return measureRun(run, p, areasOf(plan), sound);
    }

    static void printRow(const std::string& label, const LatencyFigures& f, bool sound)
    {
        if (!f.ok) {
            std::printf("%-22s failed: %s\n", label.c_str(), f.error.c_str());
            return;
        }
        std::printf("%-22s %8.0f %8.0f %8.0f %6d %6.2f", label.c_str(), f.latencyMs.median, f.latencyMs.min,
                    f.latencyMs.max, f.latencyMs.count, f.cpuCores);
        if (sound)
            std::printf("   %8.0f %8.0f %8.0f   %6.0f %6.0f %6.0f (%d)   %6.0f (%d)", f.soundCellMs.median,
                        f.soundCellMs.min, f.soundCellMs.max, f.avMs.median, f.avMs.min, f.avMs.max, f.avMs.count,
                        f.directAvMs.median, f.directAvMs.count);
        std::printf("\n");
        if (label != "ffmpeg")
            printFlow(label, f.flow);
        std::fflush(stdout);
    }

    void mode(bool sound)
    {
        std::printf("\nsound %s: added latency of a flip, live source -> UDP output, ms; %d s after %d s\n",
                    sound ? "on (Players Audio 1)" : "off", o.seconds, o.warmUp);
        if (sound)
            std::printf("(A/V: the tone's onset minus the flip to white of the first cell, in presentation time)\n");
        std::printf("%-22s %8s %8s %8s %6s %6s", "", "median", "min", "max", "flips", "CPU");
        if (sound)
            std::printf("   %-26s   %-22s   %s", "cell with sound med/min/max", "A/V output med/min/max", "A/V direct");
        std::printf("\n");
        for (int r = 0; r < o.rounds; ++r) {
            for (const auto& e : o.engines)
                printRow(e.label, runEngine(e, sound, e.label + (sound ? "on" : "off")), sound);
            if (o.cli)
                printRow("ffmpeg", runCommandLine(sound, std::string("ffmpeg") + (sound ? "on" : "off")), sound);
        }
    }
};

} // namespace

int main(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const Taken taken = takeRunOption(argc, argv, i, o);
        if (taken == Taken::Error)
            return 2;
        if (taken == Taken::Yes)
            continue;
        const std::string a = argv[i];
        if (a == "--no-sound") {
            o.sound = false;
        } else if (a == "--no-silent") {
            o.silent = false;
        } else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!completeRunOptions("bench_latency", o))
        return 0;

    const ScratchFolder scratch("tv_bench_latency");
    Bench b;
    b.o = o;
    b.dir = scratch.path();
    b.clip = flipClip(o.cache);
    if (b.clip.empty()) {
        std::printf("bench_latency: the flip clip cannot be made\n");
        return 1;
    }
    if (o.silent)
        b.mode(false);
    if (o.sound)
        b.mode(true);
    return 0;
}
