// Added latency of the mosaic: one live source whose picture flips between
// black and white every second (with a tone while it is white) is sent by
// an ffmpeg sender to the four players of a 2 x 2 wall and, in the same
// run, to a receiver of this benchmark, which reads it directly. The delay
// between a flip becoming visible in the direct stream and in a cell of the
// output (both read back as a live receiver decodes them, at the arrival of
// the datagrams) is the added latency; median and maximum over every flip
// of every cell. Beside it, on the same live source with the same receiver:
// the ffmpeg command line doing the same graph; GStreamer's live compositor
// (gst-launch-1.0, see live/GstMosaic.h; skipped with a line saying why
// where it is missing or cannot encode the run's codec); and the chain's
// floor, ffmpeg decoding the one source and encoding it again with the
// same encoder, no composition and no buffering (-fflags nobuffer -flags
// low_delay on its input, -flush_packets 1 -muxdelay 0 on its output).
// Every system encodes the same: MPEG-2 3 Mb/s, or with --codec h264 H.264
// ultrafast (Debian's GStreamer cannot encode MPEG-2 in real time). After
// each round: every row's median minus the floor's, the engines' against
// the target (at most one picture, 40 ms, above the floor).
//
// With sound on (the first player's sound, Players Audio 1) every row also
// prints how far the tone's onset is from the flip to white of the first
// cell in the output's presentation times (A/V offset: median, spread,
// against the same figure of the direct stream; target within +-40 ms) and
// that cell's own latency (target <= 1.1 s). Under each engine's row: the
// age of the cells' pictures when the wall read them, split into first
// packet -> decoded -> written -> read, from its /status.
//
//   bench_latency [--seconds 20] [--warmup 8] [--no-sound] [--no-silent]
//                 [--no-ffmpeg] [--no-gst] [--codec mpeg2|h264] [--rounds 1]
//                 [--engine LABEL=BINDIR[+Section.Key=V][+ENV=V]]...
//
// scripts/bench latency runs it.

#include "../live/GstMosaic.h"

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
// Targets: the wall at most one picture above the chain's floor; sound and
// picture of the output together within this; the sound cell's latency.
constexpr double kMarginTargetMs = 40;
constexpr double kAvTargetMs = 40;
constexpr double kSoundCellTargetMs = 1100;
constexpr const char* kGstLabel = "GStreamer";
constexpr const char* kFloorLabel = "floor (ffmpeg)";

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

// Where the flip is read in a whole source picture (720x576).
constexpr Area kSourceArea{280, 200, 440, 376};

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
    std::string gstMissing;   // why GStreamer's column is not run; empty: it is
    UdpRecorder direct;
    UdpRecorder output;
    std::string clip;

    std::string outputUrl() const { return "udp://127.0.0.1:" + std::to_string(output.port()) + "?pkt_size=1316"; }

    // Runs `run` on the flip source sent to `ports` and to the direct
    // receiver; measures during the window. With `sound` the A/V offset of
    // the first area; the flips of area `soundCell` (-1: none) count apart,
    // as the sound cell's latency.
    LatencyFigures measureRun(MeasuredRun run, const std::vector<int>& ports, const std::vector<Area>& cellAreas,
                              bool sound, int soundCell)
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
        const StreamEvents in = events(direct.record(), {kSourceArea}, error);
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
        std::vector<double> soundCellMs;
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
                (static_cast<int>(c) == soundCell ? soundCellMs : latencies).push_back(ms);
            }
        }
        f.latencyMs = spreadOf(latencies);
        f.soundCellMs = spreadOf(soundCellMs);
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
        const std::string text = wallProfile(udpUrls(p), outputUrl(), sound ? 1 : 0, o.codec, e.profileKeys);
        return measureRun(engineRun(e, text, dir, tag), p, areasOf(planOf(text)), sound, sound ? 0 : -1);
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
        MeasuredRun run{kFfmpeg, commandLineMosaic(plan, inputs, outputUrl(), o.codec, sound ? 0 : -1), {},
                        dir / (tag + ".log")};
        return measureRun(run, p, areasOf(plan), sound, sound ? 0 : -1);
    }

    // GStreamer's live compositor on the same wall.
    LatencyFigures runGst(bool sound, const std::string& tag)
    {
        const std::vector<int> p = cellPorts();
        const MosaicPlan plan = planOf(wallProfile(udpUrls(p), outputUrl(), 0, o.codec));
        MeasuredRun run{kGstLaunch, gstMosaic(plan, p, output.port(), o.codec, sound ? 0 : -1), {},
                        dir / (tag + ".log")};
        return measureRun(run, p, areasOf(plan), sound, sound ? 0 : -1);
    }

    // The chain's floor: ffmpeg decoding the one live source and encoding
    // it again with the same encoder, no composition, nothing buffered
    // that can be left out.
    LatencyFigures runFloor(bool sound, const std::string& tag)
    {
        const std::vector<int> p{freeUdpPort()};
        std::vector<std::string> a{"-nostdin", "-v",    "error", "-y", "-fflags", "nobuffer", "-flags", "low_delay",
                                   "-i",       "udp://127.0.0.1:" + std::to_string(p[0])};
        if (sound)
            a.insert(a.end(), {"-c:a", "mp2"});
        else
            a.push_back("-an");
        a.insert(a.end(), o.codec.ffmpeg.begin(), o.codec.ffmpeg.end());
        a.insert(a.end(), {"-flush_packets", "1", "-muxdelay", "0", "-f", "mpegts", outputUrl()});
        return measureRun(MeasuredRun{kFfmpeg, a, {}, dir / (tag + ".log")}, p, {kSourceArea}, sound, -1);
    }

    // One row; an engine's row is followed by its own accounting, and with
    // sound every row by its sound figures against their targets.
    static void printRow(const std::string& label, const LatencyFigures& f, bool sound, bool engine)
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
        if (engine)
            printFlow(label, f.flow);
        if (sound)
            printSound(label, f);
        std::fflush(stdout);
    }

    // The output's A/V offset (median and spread) and the sound cell's
    // latency, each against its target; the offset meets it when every
    // flip's does.
    static void printSound(const std::string& label, const LatencyFigures& f)
    {
        std::printf("    %s: A/V ", label.c_str());
        if (f.avMs.count == 0)
            std::printf("- (no tone onset beside a flip of the output)");
        else
            std::printf("%+.0f ms, spread %.0f ms (%+.0f to %+.0f), the source's own %+.0f: %s (target within +-%.0f ms)",
                        f.avMs.median, f.avMs.max - f.avMs.min, f.avMs.min, f.avMs.max, f.directAvMs.median,
                        std::max(-f.avMs.min, f.avMs.max) <= kAvTargetMs ? "met" : "missed", kAvTargetMs);
        if (f.soundCellMs.count > 0)
            std::printf("; sound cell %.0f ms: %s (target <= %.0f ms)", f.soundCellMs.median,
                        f.soundCellMs.median <= kSoundCellTargetMs ? "met" : "missed", kSoundCellTargetMs);
        std::printf("\n");
    }

    void mode(bool sound)
    {
        std::printf("\nsound %s: added latency of a flip, live source -> UDP output, ms; %d s after %d s; every "
                    "system encodes %s\n",
                    sound ? "on (Players Audio 1)" : "off", o.seconds, o.warmUp, o.codec.name.c_str());
        if (sound)
            std::printf("(A/V: the tone's onset minus the flip to white of the first cell, in presentation time)\n");
        std::printf("%-22s %8s %8s %8s %6s %6s", "", "median", "min", "max", "flips", "CPU");
        if (sound)
            std::printf("   %-26s   %-22s   %s", "cell with sound med/min/max", "A/V output med/min/max", "A/V direct");
        std::printf("\n");
        const std::string suffix = sound ? "on" : "off";
        for (int r = 0; r < o.rounds; ++r) {
            // Every row's median latency, in the order printed, for the margins.
            struct Median {
                std::string label;
                double ms;
                bool engine;
            };
            std::vector<Median> medians;
            auto row = [&](const std::string& label, const LatencyFigures& f, bool engine) {
                printRow(label, f, sound, engine);
                if (f.ok)
                    medians.push_back({label, f.latencyMs.median, engine});
            };
            for (const auto& e : o.engines)
                row(e.label, runEngine(e, sound, e.label + suffix), true);
            if (o.cli)
                row("ffmpeg", runCommandLine(sound, "ffmpeg" + suffix), false);
            if (gstMissing.empty())
                row(kGstLabel, runGst(sound, "gst" + suffix), false);
            const LatencyFigures floor = runFloor(sound, "floor" + suffix);
            printRow(kFloorLabel, floor, sound, false);
            if (!floor.ok)
                continue;
            for (const Median& m : medians) {
                const double margin = m.ms - floor.latencyMs.median;
                std::printf("%s - floor = %.0f ms", m.label.c_str(), margin);
                if (m.engine)
                    std::printf("; target <= %.0f ms: %s", kMarginTargetMs, margin <= kMarginTargetMs ? "met" : "missed");
                std::printf("\n");
            }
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
    b.gstMissing = o.gst ? gstUnavailable(o.codec, b.dir) : "--no-gst";
    if (!b.gstMissing.empty())
        std::printf("GStreamer's column is skipped: %s\n", b.gstMissing.c_str());
    if (o.silent)
        b.mode(false);
    if (o.sound)
        b.mode(true);
    return 0;
}
