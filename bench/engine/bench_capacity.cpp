// Capacity of the mosaic with live sources: N sources sent over UDP by
// ffmpeg senders from generated clips (SD 720x576 H.264 2.5 Mb/s and HD
// 1920x1080 H.264 6 Mb/s, both with AAC, as stations carry them) on a wall
// of N cells, 720x576 out over UDP in MPEG-2 3 Mb/s (--codec h264: H.264
// ultrafast 3 Mb/s; every column encodes the same). For each run it prints
// the CPU of the engine and its Players (cores), the output's pictures per
// second as a receiver gets them, how many of each source's pictures per
// second every cell shows (read back from the counter each clip carries)
// and the resident memory, and per stage what the engine itself counted of
// its cells' pictures (from its /status: decoded, dropped late, shown,
// repeated, skipped, overwritten, their age); beside it the ffmpeg command
// line running the same graph on the same clips read from files at their
// own pace, and GStreamer's live compositor (gst-launch-1.0, see
// live/GstMosaic.h) on the same live sources, measured alike (its CPU is the
// gst-launch process's, its cells are read back from the same counter).
// Then the CPU ratio of every engine against ffmpeg, against GStreamer and
// against the better (cheaper) of the two, the one the target names
// (<= 0.8). Where gst-launch-1.0 is missing, or cannot encode the run's
// codec (Debian's gst-libav 1.22.0 gives avenc_mpeg2video a time base that
// MPEG-2 refuses), one line says so and its column is skipped.
//
// HD: the single-thread decode rate of the clip (ffmpeg -threads 1 -an -f
// null) sets the decode-only limit of the machine, 2 cores x rate / 25; the
// benchmark looks for the largest N composed in real time (output 25 per
// second, every cell at least 23 pictures per second), prints N, the limit
// and their ratio, and shows a wall beyond the limit, and GStreamer on the
// same wall.
//
//   bench_capacity [--sizes 4,16,25] [--no-sd] [--no-hd] [--no-ffmpeg] [--no-gst]
//                  [--codec mpeg2|h264] [--seconds 20] [--warmup 8] [--rounds 1]
//                  [--hd-max 25] [--hd-beyond N]
//                  [--engine LABEL=BINDIR[+Section.Key=V][+ENV=V]]...
//
// Every --engine adds a column (default: this build's programs); a key with
// a dot is a profile key, anything else an environment variable of the
// engine. Runs take about a minute per size and column; scripts/bench
// capacity runs it.

#include "../live/GstMosaic.h"

#include <cstring>
#include <iostream>

using namespace tv::bench;
using tv::MosaicPlan;

namespace {

struct Options : RunOptions {
    std::vector<int> sizes{4, 16, 25};
    bool sd = true;
    bool hd = true;
    int hdMax = 25;
    int hdBeyond = 0;
};

// Real time: every output picture, and from every source nearly every picture.
constexpr double kRealTimeFps = 24.5;
constexpr double kRealTimeCellRate = 23.0;
constexpr double kDecodeCores = 2.0;

// The wall's CPU against the cheaper of its baselines.
constexpr double kCpuRatioTarget = 0.8;
constexpr const char* kGstLabel = "GStreamer";
constexpr const char* kBetterLabel = "the better of ffmpeg and GStreamer";

void printHeader()
{
    std::printf("%-26s %6s %6s %7s %15s %6s %6s %13s %6s %6s\n", "", "CPU", "of it", "out", "cell pictures/s",
                "least", "frozen", "resident MB", "rest", "send");
    std::printf("%-26s %6s %6s %7s %15s %6s %6s %13s %6s %6s\n", "", "cores", "engine", "fps", "min/med/max", "share",
                "cells", "RSS (PSS)", "cores", "cores");
}

void printRow(const std::string& label, const WallFigures& f)
{
    if (!f.ok) {
        std::printf("%-26s failed: %s\n", label.c_str(), f.error.c_str());
        return;
    }
    char cells[32];
    std::snprintf(cells, sizeof cells, "%.1f/%.1f/%.1f", f.minRate, f.medianRate, f.maxRate);
    char mem[64];
    std::snprintf(mem, sizeof mem, "%ld (%ld)", f.memory.rssKb / 1024, f.memory.pssKb / 1024);
    std::printf("%-26s %6.2f %6.2f %7.2f %15s %6.2f %6d %13s %6.2f %6.2f\n", label.c_str(), f.cpuCores, f.rootCores,
                f.outputFps, cells, f.minShare, f.frozen, mem, f.otherCores, f.senderCores);
    if (label != "ffmpeg" && label.rfind(kGstLabel, 0) != 0)
        printFlow(label, f.flow);
    std::fflush(stdout);
}

struct Bench {
    Options o;
    fs::path dir;
    UdpRecorder recorder;
    std::string gstMissing;   // why GStreamer's column is not run; empty: it is

    std::string outputUrl() const { return "udp://127.0.0.1:" + std::to_string(recorder.port()) + "?pkt_size=1316"; }

    // A run on n live sources whose senders start afresh for it: `make`
    // gives the measured process and its wall's plan for the sources' ports.
    template <typename Make>
    WallFigures runLive(const std::string& clip, int n, Make make)
    {
        const std::vector<int> p = ports(n);
        Senders senders;
        if (!senders.start(clip, p, dir / "senders.log")) {
            WallFigures f;
            f.error = "the senders cannot start: " + tail(dir / "senders.log");
            return f;
        }
        const auto [run, plan] = make(p);
        return measure(run, recorder, cellsOf(plan), std::chrono::seconds(o.warmUp), std::chrono::seconds(o.seconds),
                       &senders);
    }

    // The engine on n live sources.
    WallFigures runEngine(const EngineSpec& e, const std::string& clip, int n, const std::string& tag)
    {
        return runLive(clip, n, [&](const std::vector<int>& p) {
            const std::string text = wallProfile(udpUrls(p), outputUrl(), 0, o.codec, e.profileKeys);
            return std::pair{engineRun(e, text, dir, tag), planOf(text)};
        });
    }

    // GStreamer's live compositor on the same n live sources, the same wall.
    WallFigures runGst(const std::string& clip, int n, const std::string& tag)
    {
        return runLive(clip, n, [&](const std::vector<int>& p) {
            const MosaicPlan plan = planOf(wallProfile(udpUrls(p), outputUrl(), 0, o.codec));
            MeasuredRun run{kGstLaunch, gstMosaic(plan, p, recorder.port(), o.codec), {}, dir / (tag + ".log")};
            return std::pair{run, plan};
        });
    }

    WallFigures runCommandLine(const std::string& clip, int n, const std::string& tag)
    {
        std::vector<std::string> urls(static_cast<std::size_t>(n), "x");
        const MosaicPlan plan = planOf(wallProfile(urls, outputUrl(), 0, o.codec));
        std::vector<std::vector<std::string>> inputs(static_cast<std::size_t>(n),
                                                     {"-re", "-stream_loop", "-1", "-i", clip});
        MeasuredRun run{kFfmpeg, commandLineMosaic(plan, inputs, outputUrl(), o.codec), {}, dir / (tag + ".log")};
        return measure(run, recorder, cellsOf(plan), std::chrono::seconds(o.warmUp), std::chrono::seconds(o.seconds),
                       nullptr);
    }

    std::vector<int> ports(int n)
    {
        std::vector<int> p;
        for (int i = 0; i < n; ++i)
            p.push_back(freeUdpPort());
        return p;
    }

    void sd()
    {
        const std::string clip = counterClip(o.cache, kSdClip);
        if (clip.empty()) {
            std::printf("SD: the clip cannot be made\n");
            return;
        }
        for (int n : o.sizes) {
            std::printf("\n%d live SD sources (720x576 H.264 2.5 Mb/s + AAC) on a wall of %d, %d s after %d s\n", n, n,
                        o.seconds, o.warmUp);
            printHeader();
            // Per engine, per baseline: the CPU ratio of every round.
            std::map<std::string, std::map<std::string, std::vector<double>>> ratios;
            const std::string tag = "sd" + std::to_string(n);
            for (int r = 0; r < o.rounds; ++r) {
                std::vector<WallFigures> figures;
                for (const auto& e : o.engines) {
                    figures.push_back(runEngine(e, clip, n, tag + e.label));
                    printRow(e.label, figures.back());
                }
                // The baselines' CPU, where they ran.
                std::map<std::string, double> baseline;
                if (o.cli) {
                    const WallFigures c = runCommandLine(clip, n, tag + "ffmpeg");
                    printRow("ffmpeg", c);
                    if (c.ok && c.cpuCores > 0)
                        baseline["ffmpeg"] = c.cpuCores;
                }
                if (gstMissing.empty()) {
                    const WallFigures g = runGst(clip, n, tag + "gst");
                    printRow(kGstLabel, g);
                    if (g.ok && g.cpuCores > 0)
                        baseline[kGstLabel] = g.cpuCores;
                }
                if (baseline.size() > 1)
                    baseline[kBetterLabel] = std::min(baseline["ffmpeg"], baseline[kGstLabel]);
                for (std::size_t i = 0; i < figures.size(); ++i)
                    for (const auto& [against, cores] : baseline)
                        if (figures[i].ok)
                            ratios[o.engines[i].label][against].push_back(figures[i].cpuCores / cores);
            }
            for (const auto& [label, byBaseline] : ratios)
                for (const auto& [against, v] : byBaseline) {
                    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
                    double sum = 0;
                    for (double x : v)
                        sum += x;
                    std::printf("CPU ratio %s / %s: %.2f (%zu rounds, %.2f to %.2f)", label.c_str(), against.c_str(),
                                sum / v.size(), v.size(), *lo, *hi);
                    // The target names the cheaper baseline; alone, a baseline is it.
                    if (against == kBetterLabel || byBaseline.size() == 1)
                        std::printf(" (target <= %.1f: %s)", kCpuRatioTarget,
                                    sum / v.size() <= kCpuRatioTarget ? "met" : "missed");
                    std::printf("\n");
                }
        }
    }

    // Pictures per CPU second of one thread decoding the clip, best of three.
    double decodeRate(const std::string& clip)
    {
        double best = 0;
        for (int i = 0; i < 3; ++i) {
            const pid_t pid = spawnLogged(kFfmpeg, {"-nostdin", "-v", "error", "-threads", "1", "-i", clip, "-an", "-f",
                                                    "null", "-"},
                                          dir / "decode.log");
            int status = 0;
            rusage u{};
            if (pid < 0 || wait4(pid, &status, 0, &u) != pid)
                return 0;
            const double cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
            if (cpu > 0)
                best = std::max(best, kClipPictures / cpu);
        }
        return best;
    }

    static bool realTime(const WallFigures& f)
    {
        return f.ok && f.outputFps >= kRealTimeFps && f.minRate >= kRealTimeCellRate && f.frozen == 0;
    }

    WallFigures hdTrial(const EngineSpec& e, const std::string& clip, int n)
    {
        WallFigures f = runEngine(e, clip, n, "hd" + std::to_string(n) + e.label);
        char label[64];
        std::snprintf(label, sizeof label, "%s N=%d%s", e.label.c_str(), n, realTime(f) ? "" : " (not real time)");
        printRow(label, f);
        return f;
    }

    void hd()
    {
        const std::string clip = counterClip(o.cache, kHdClip);
        if (clip.empty()) {
            std::printf("HD: the clip cannot be made\n");
            return;
        }
        const double rate = decodeRate(clip);
        const double limit = kDecodeCores * rate / kRate;
        std::printf("\nlive HD sources (1920x1080 H.264 6 Mb/s + AAC), %d s after %d s\n", o.seconds, o.warmUp);
        std::printf("decode-only limit: one thread decodes %.0f pictures per CPU second; %.0f cores x %.0f / %d = %.1f "
                    "sources\n",
                    rate, kDecodeCores, rate, kRate, limit);
        if (limit <= 0)
            return;
        printHeader();
        int widest = 0;   // the wall beyond the limit that the engines were shown
        for (const auto& e : o.engines) {
            int n = std::clamp(static_cast<int>(std::lround(0.8 * limit)), 1, o.hdMax);
            int best = 0;
            std::map<int, bool> tried;
            while (n >= 1 && n <= o.hdMax && !tried.count(n)) {
                const bool ok = realTime(hdTrial(e, clip, n));
                tried[n] = ok;
                if (ok)
                    best = std::max(best, n);
                n += ok ? 1 : -1;
                if (!ok && best > 0)
                    break;
            }
            std::printf("%s: largest wall in real time N=%d, limit %.1f, ratio %.2f (target >= 0.8)\n",
                        e.label.c_str(), best, limit, best / limit);
            const int beyond = o.hdBeyond > 0 ? o.hdBeyond : std::min(o.hdMax, std::max(16, best + 4));
            if (beyond > best) {
                std::printf("%s beyond the limit:\n", e.label.c_str());
                hdTrial(e, clip, beyond);
                widest = std::max(widest, beyond);
            }
        }
        if (widest > 0 && gstMissing.empty()) {
            std::printf("%s on the same wall beyond the limit:\n", kGstLabel);
            const WallFigures g = runGst(clip, widest, "hd" + std::to_string(widest) + "gst");
            printRow(std::string(kGstLabel) + " N=" + std::to_string(widest), g);
        }
    }
};

std::vector<int> parseSizes(const std::string& text)
{
    std::vector<int> v;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t comma = text.find(',', at);
        v.push_back(std::atoi(text.substr(at, comma - at).c_str()));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return v;
}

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
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--sizes")
            o.sizes = parseSizes(value());
        else if (a == "--no-sd")
            o.sd = false;
        else if (a == "--no-hd")
            o.hd = false;
        else if (a == "--hd-max")
            o.hdMax = std::max(1, std::atoi(value().c_str()));
        else if (a == "--hd-beyond")
            o.hdBeyond = std::atoi(value().c_str());
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!completeRunOptions("bench_capacity", o))
        return 0;
    if (o.warmUp + o.seconds > kLongestRunSeconds) {
        std::fprintf(stderr, "--warmup + --seconds must stay within %d s (the clips' length)\n", kLongestRunSeconds);
        return 2;
    }

    const ScratchFolder scratch("tv_bench_capacity");
    Bench b;
    b.o = o;
    b.dir = scratch.path();
    if (!o.gst)
        b.gstMissing = "--no-gst";
    else
        b.gstMissing = gstUnavailable(o.codec, b.dir);
    double load[3] = {};
    getloadavg(load, 3);
    std::printf("capacity: %ld processors, load average %.1f at start; CPU in cores over the window (engine: the "
                "engine and its Players)\n",
                sysconf(_SC_NPROCESSORS_ONLN), load[0]);
    std::printf("every system encodes %s\n", o.codec.name.c_str());
    if (!b.gstMissing.empty())
        std::printf("GStreamer's column is skipped: %s\n", b.gstMissing.c_str());
    if (o.sd)
        b.sd();
    if (o.hd)
        b.hd();
    return 0;
}
