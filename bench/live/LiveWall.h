#pragma once
// Bench support for the live benchmarks (capacity, latency): generated
// clips that carry their own picture counter, ffmpeg senders that play them
// as live UDP sources, a mosaic profile over them, the engine (tilvaron-run)
// and the equivalent ffmpeg command line as measured processes, and what the
// output shows, read back from the recorded stream.
//
// The picture counter: a band across the middle fifth of every picture holds
// eight stripes, black or white, the bits of the picture number modulo 256
// (least significant on the left). A cell of the mosaic shows the
// whole source picture scaled, so the stripes are read back from every cell
// of every output picture. Header-only; the owner's thread.

#include "ProcessCpu.h"
#include "StatusFlow.h"
#include "StreamReadback.h"
#include "UdpRecorder.h"

#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "engine/MosaicPlan.h"
#include "platform/Paths.h"
#include "platform/SharedMemory.h"
#include "platform/SpawnProcess.h"
#include "player/TitleFilter.h"
#include "player/TitleFont.h"
#include "playerlink/PlayerCommandLine.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>


namespace tv::bench {

namespace fs = std::filesystem;

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";
inline constexpr int kCodeBits = 8;
inline constexpr int kRate = 25;
// A clip plays 40 s. A sender that loops it breaks the count for a moment
// (the loop's first pictures are lost), so every measured run starts its
// senders afresh and ends before the loop: warm-up + window must stay
// below kLongestRun.
inline constexpr int kClipPictures = 1000;
inline constexpr int kLongestRunSeconds = 36;
// Sources per sender process: one ffmpeg reads the clip once and sends it
// to this many ports (each sender starts at its own moment, so groups of
// cells are out of step as real sources are).
inline constexpr int kPortsPerSender = 4;

// ---------------------------------------------------------------------------
// Clips

struct ClipKind {
    const char* name;
    int width, height;
    const char* bitrate;   // video, as stations carry it
    const char* bufsize;
};
inline constexpr ClipKind kSdClip{"sd", 720, 576, "2500k", "1250k"};
inline constexpr ClipKind kHdClip{"hd", 1920, 1080, "6000k", "3000k"};

// The filter that draws the counter band over a picture.
inline std::string counterFilter()
{
    std::string f = "drawbox=x=0:y=ih*2/5:w=iw:h=ih/5:color=black:t=fill";
    for (int b = 0; b < kCodeBits; ++b)
        f += ",drawbox=x=iw*" + std::to_string(b) + "/8:y=ih*2/5:w=iw/8:h=ih/5:color=white:t=fill:enable='mod(floor(n/" +
             std::to_string(1 << b) + ")\\,2)'";
    return f;
}

// Makes `file` with ffmpeg and `args` (the output file last), through a
// partial file so that an interrupted run leaves nothing that looks made.
inline bool makeWithFfmpeg(const fs::path& file, std::vector<std::string> args);

// A clip of kClipPictures pictures at 25 per second, H.264 (B pictures,
// two-second GOP) with AAC stereo 48 kHz, in MPEG-TS, made once and kept in
// `cache`. The picture is a moving test pattern with light grain (so that it
// costs what broadcast pictures cost to decode) and the counter band. Each
// sound frame has its own PES packet, so that a sender playing the file at
// its rate sends pictures evenly, as a live encoder does (with the muxer's
// default of several sound frames to a packet, a sender reading the file
// sends the pictures in bursts of up to seven every 300 ms).
inline std::string counterClip(const fs::path& cache, const ClipKind& k)
{
    const fs::path file = cache / (std::string("counter-") + k.name + "-v3.ts");
    const std::string seconds = std::to_string(kClipPictures / double(kRate));
    const bool made = makeWithFfmpeg(
        file, {"-f", "lavfi", "-i",
               "testsrc2=s=" + std::to_string(k.width) + "x" + std::to_string(k.height) + ":r=25:d=" + seconds + "," +
                   counterFilter() + ",noise=alls=8:allf=t",
               "-f", "lavfi", "-i", "sine=f=440:r=48000:d=" + seconds, "-ac", "2", "-c:v", "libx264", "-preset",
               "veryfast", "-b:v", k.bitrate, "-maxrate", k.bitrate, "-bufsize", k.bufsize, "-g", "50", "-bf", "2",
               "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", "-pes_payload_size", "0", "-f", "mpegts"});
    return made ? file.string() : std::string();
}

// A clip that flips between black and white every second (white first),
// with a 1 kHz tone exactly while it is white: 40 s, H.264 720x576 (B
// pictures) with AAC stereo 48 kHz, sent evenly like the counter clips.
inline std::string flipClip(const fs::path& cache)
{
    const fs::path file = cache / "flip-v3.ts";
    const bool made = makeWithFfmpeg(
        file, {"-f", "lavfi", "-i",
               "color=c=black:s=720x576:r=25:d=40,drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t,2),1)'",
               "-f", "lavfi", "-i", "aevalsrc='if(lt(mod(t,2),1),0.5*sin(2*PI*1000*t),0)':s=48000:c=stereo:d=40",
               "-c:v", "libx264", "-preset", "veryfast", "-b:v", "1500k", "-g", "50", "-bf", "2", "-pix_fmt",
               "yuv420p", "-c:a", "aac", "-b:a", "128k", "-pes_payload_size", "0", "-f", "mpegts"});
    return made ? file.string() : std::string();
}

// ---------------------------------------------------------------------------
// Processes

// Starts `program` with `args`, standard output and error into `log`, with
// extra environment variables; the pid, or -1.
inline pid_t spawnLogged(const std::string& program, const std::vector<std::string>& args, const fs::path& log,
                         const std::vector<std::string>& extraEnv = {})
{
    {
        // The command line first, so that a log says what ran.
        std::ofstream out(log, std::ios::app);
        out << program << ' ';
        for (const auto& a : args)
            out << (a.find_first_of(" |;[()") != std::string::npos ? "'" + a + "'" : a) << ' ';
        out << '\n';
    }
    // In the benchmark's process group, so that Ctrl-C ends them with it.
    tv::platform::SpawnOptions options;
    options.dieWithThisProcess = false;
    options.newProcessGroup = false;
    options.environment = extraEnv;
    options.outputFile = log.string();
    const pid_t pid = tv::platform::spawnProcess(program, args, options);
    return pid > 0 ? pid : -1;
}

inline std::string tail(const fs::path& file, std::size_t bytes = 600)
{
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.size() > bytes ? text.substr(text.size() - bytes) : text;
}

inline bool makeWithFfmpeg(const fs::path& file, std::vector<std::string> args)
{
    if (fs::exists(file) && fs::file_size(file) > 0)
        return true;
    fs::create_directories(file.parent_path());
    const fs::path part = file.string() + ".part";
    args.insert(args.begin(), {"-nostdin", "-v", "error", "-y"});
    args.push_back(part.string());
    std::fprintf(stderr, "making %s ...\n", file.c_str());
    const pid_t pid = spawnLogged(kFfmpeg, args, file.string() + ".log");
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s", tail(file.string() + ".log").c_str());
        return false;
    }
    fs::rename(part, file);
    fs::remove(file.string() + ".log");
    return true;
}

// Sends `sig`, waits up to `patience` for the end, then kills. Reaps.
inline void endProcess(pid_t pid, int sig = SIGTERM, std::chrono::milliseconds patience = std::chrono::seconds(10))
{
    if (pid <= 0)
        return;
    ::kill(pid, sig);
    const auto end = Clock::now() + patience;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

inline bool stillRunning(pid_t pid)
{
    int status = 0;
    return pid > 0 && ::waitpid(pid, &status, WNOHANG) == 0;
}


// A free UDP port on loopback (released again: a sender or a Player binds it).
inline int freeUdpPort()
{
    UdpRecorder probe;
    return probe.port();
}

// A one-letter instance name whose channels no engine of this user holds:
// "MFile" + instance + player index must fit 8 characters for 25 players.
inline std::string freeInstanceName()
{
    for (int i = 0; i < 26; ++i) {
        const std::string name(1, static_cast<char>('A' + (::getpid() + i) % 26));
        if (!fs::exists(tv::platform::SharedMemory::objectPath("MFile" + name + "0")))
            return name;
    }
    return "Q";
}

// ffmpeg processes playing a clip in a loop as live UDP sources, each to up
// to kPortsPerSender ports.
class Senders {
public:
    ~Senders() { stop(); }

    bool start(const std::string& clip, const std::vector<int>& ports, const fs::path& log,
               int portsPerSender = kPortsPerSender)
    {
        const std::size_t per = static_cast<std::size_t>(std::max(1, portsPerSender));
        for (std::size_t first = 0; first < ports.size(); first += per) {
            std::string tee;
            for (std::size_t i = first; i < std::min(ports.size(), first + per); ++i)
                tee += (tee.empty() ? "" : "|") + std::string("[f=mpegts]udp://127.0.0.1:") +
                       std::to_string(ports[i]) + "?pkt_size=1316";
            const pid_t pid = spawnLogged(kFfmpeg, {"-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip,
                                                    "-map", "0", "-c", "copy", "-f", "tee", tee},
                                          log);
            if (pid < 0)
                return false;
            pids_.push_back(pid);
            // Out of step with each other, as separate sources are.
            std::this_thread::sleep_for(std::chrono::milliseconds(130));
        }
        return true;
    }

    double cpuSeconds() const
    {
        double s = 0;
        for (pid_t p : pids_)
            s += readProcStat(p).ownSeconds;
        return s;
    }

    void stop()
    {
        for (pid_t p : pids_)
            ::kill(p, SIGTERM);
        for (pid_t p : pids_)
            endProcess(p);
        pids_.clear();
    }

private:
    std::vector<pid_t> pids_;
};

// ---------------------------------------------------------------------------
// The mosaic

// An engine to measure: a label for the table, the folder of its programs,
// profile keys ("Section.Key=Value") and environment variables
// ("NAME=VALUE") it runs with.
struct EngineSpec {
    std::string label;
    std::string bin;
    std::vector<std::string> profileKeys;
    std::vector<std::string> env;
};

// "LABEL=BINDIR[+Section.Key=Value][+NAME=VALUE]..."
inline bool parseEngineSpec(const std::string& text, EngineSpec& spec)
{
    const auto eq = text.find('=');
    if (eq == std::string::npos)
        return false;
    spec.label = text.substr(0, eq);
    std::string rest = text.substr(eq + 1);
    std::vector<std::string> parts;
    for (std::size_t at; (at = rest.find('+')) != std::string::npos; rest.erase(0, at + 1))
        parts.push_back(rest.substr(0, at));
    parts.push_back(rest);
    spec.bin = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto e = parts[i].find('=');
        if (e == std::string::npos)
            return false;
        (parts[i].substr(0, e).find('.') != std::string::npos ? spec.profileKeys : spec.env).push_back(parts[i]);
    }
    return !spec.bin.empty();
}

// The video encoding every system under comparison gives its output, the
// same for all of them in one run: the wall's Format, the ffmpeg command
// line's encoder options and the GStreamer elements that encode it (its
// parser included, which the muxer wants before it).
struct OutputCodec {
    std::string key;                  // as --codec names it
    std::string name;                 // as the tables print it
    std::vector<std::string> ffmpeg;  // ffmpeg's options, also the words of the wall's Format
    std::vector<std::string> gst;     // gst-launch words from the encoder to the parser
};

// "mpeg2" (MPEG-2 3 Mb/s, the default) or "h264" (H.264 ultrafast, zero
// latency, 3 Mb/s, a key picture every 2 s with its parameter sets, so that
// a receiver can join); an unknown key gives an empty key.
inline OutputCodec outputCodec(const std::string& key)
{
    if (key == "mpeg2")
        return {key, "MPEG-2 3 Mb/s", {"-vcodec", "mpeg2video", "-b:v", "3000k"},
                {"avenc_mpeg2video", "bitrate=3000000", "!", "mpegvideoparse"}};
    if (key == "h264")
        return {key, "H.264 ultrafast 3 Mb/s",
                {"-vcodec", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-b:v", "3000k", "-g", "50",
                 "-pix_fmt", "yuv420p"},
                {"x264enc", "speed-preset=ultrafast", "tune=zerolatency", "bitrate=3000", "key-int-max=50", "!",
                 "h264parse", "config-interval=-1"}};
    return {};
}

// What every live benchmark takes on its command line.
struct RunOptions {
    int seconds = 20;
    int warmUp = 8;
    int rounds = 1;
    bool cli = true;   // the ffmpeg command line beside the engines
    bool gst = true;   // GStreamer's live compositor beside them, where it is installed
    OutputCodec codec = outputCodec("mpeg2");
    std::vector<EngineSpec> engines;
    fs::path cache;   // the generated clips, kept between runs
};

enum class Taken { Yes, No, Error };

// Takes argv[i] (and its value) when it is one of RunOptions'.
inline Taken takeRunOption(int argc, char** argv, int& i, RunOptions& o)
{
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--seconds")
        o.seconds = std::max(2, std::atoi(value().c_str()));
    else if (a == "--warmup")
        o.warmUp = std::max(1, std::atoi(value().c_str()));
    else if (a == "--rounds")
        o.rounds = std::max(1, std::atoi(value().c_str()));
    else if (a == "--no-ffmpeg")
        o.cli = false;
    else if (a == "--no-gst")
        o.gst = false;
    else if (a == "--codec") {
        o.codec = outputCodec(value());
        if (o.codec.key.empty()) {
            std::fprintf(stderr, "--codec mpeg2|h264\n");
            return Taken::Error;
        }
    }
    else if (a == "--engine") {
        EngineSpec e;
        if (!parseEngineSpec(value(), e)) {
            std::fprintf(stderr, "--engine LABEL=BINDIR[+Section.Key=Value][+NAME=VALUE]...\n");
            return Taken::Error;
        }
        o.engines.push_back(e);
    } else {
        return Taken::No;
    }
    return Taken::Yes;
}

// After the command line: this build's programs when no --engine was named,
// the clips' folder. False, said, when ffmpeg is missing (the benchmark is
// then skipped).
inline bool completeRunOptions(const char* benchName, RunOptions& o)
{
    if (!fs::exists(kFfmpeg)) {
        std::printf("%s: %s is missing; skipped\n", benchName, kFfmpeg);
        return false;
    }
    if (o.engines.empty())
        o.engines.push_back({"engine", TILVARON_BIN_DIR, {}, {}});
    o.cache = fs::path(TILVARON_BIN_DIR).parent_path() / "bench-media";
    return true;
}

// A benchmark's scratch folder, removed at the end unless TV_BENCH_KEEP is
// set (it then says where it is).
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& benchName)
        : path_(fs::temp_directory_path() / (benchName + "_" + std::to_string(getpid())))
    {
        fs::create_directories(path_);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        if (!std::getenv("TV_BENCH_KEEP"))
            fs::remove_all(path_, ec);
        else
            std::printf("kept %s\n", path_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

inline constexpr const char* kTitleFont = "DejaVuSans";

inline constexpr int kWallWidth = 720;
inline constexpr int kWallHeight = 576;

// A wall of `cells` players (columns = ceil(sqrt(cells))) on 720x576, each
// showing its own source, encoded with `codec` in MPEG-TS to `outputUrl`; no
// rotation, a title on every cell. Audio: the profile's Players Audio.
inline std::string wallProfile(const std::vector<std::string>& sourceUrls, const std::string& outputUrl, int audio,
                               const OutputCodec& codec, const std::vector<std::string>& extraKeys = {})
{
    std::string format;
    for (const auto& w : codec.ffmpeg)
        format += w + " ";
    format += "-f mpegts";
    const int n = static_cast<int>(sourceUrls.size());
    const int columns = static_cast<int>(std::ceil(std::sqrt(double(n))));
    const int rows = (n + columns - 1) / columns;
    std::map<std::string, std::vector<std::string>> extra;
    for (const auto& k : extraKeys) {
        const auto dot = k.find('.');
        extra[k.substr(0, dot)].push_back(k.substr(dot + 1));
    }
    auto section = [&](const std::string& name, std::string body) {
        for (const auto& kv : extra[name])
            body += kv + "\n";
        return "[" + name + "]\n" + body;
    };
    std::string p;
    p += section("Output", "URL=" + outputUrl + "\nWidth=" + std::to_string(kWallWidth) +
                               "\nHeight=" + std::to_string(kWallHeight) + "\nColumns=" + std::to_string(columns) +
                               "\nRows=" + std::to_string(rows) + "\nBorder=2\nFormat=" + format +
                               "\nBorderColor=clBlack\n");
    p += section("Main", "URL=\nWidth=2\nHeight=2\nLeft=0\nTop=0\n");
    p += section("Players", "Count=" + std::to_string(n) + "\nAudio=" + std::to_string(audio) +
                                "\nChangeMode=0\nChangeInterval=100000\nTitleFont=" + kTitleFont +
                                "\nTitleSize=2\nTitleColor=clWhite\nBackColor=clBlack\nTitlePos=1\nTitleOffset=1\n"
                                "TitleTransparent=0\nAlpha=6\n");
    p += section("Sources", "Count=" + std::to_string(n) + "\n");
    for (int i = 0; i < n; ++i)
        p += "[Source" + std::to_string(i + 1) + "]\nURL=" + sourceUrls[static_cast<std::size_t>(i)] +
             "\nTitle=Source " + std::to_string(i + 1) + "\n";
    for (int i = 0; i < n; ++i) {
        const std::string c = std::to_string(i % columns), r = std::to_string(i / columns);
        p += "[Player" + std::to_string(i + 1) + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" + r + "\n";
    }
    return p;
}

inline MosaicPlan planOf(const std::string& profileText)
{
    const ProfileSettings s = readProfile(TMemIniFile::FromBytes(profileText, IniEncoding::Utf8));
    return MosaicPlan::build(s, "0x000000");
}

// A process a benchmark measures.
struct MeasuredRun {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env;
    fs::path log;
    int statusPort = 0;        // the engine's /status (0: none)
};

// The live sources' URLs on loopback `ports`.
inline std::vector<std::string> udpUrls(const std::vector<int>& ports)
{
    std::vector<std::string> urls;
    for (int port : ports)
        urls.push_back("udp://127.0.0.1:" + std::to_string(port));
    return urls;
}

// The engine `e` running the wall `profileText` (kept in `dir` as
// Profiles/TAG.ini) with its /status on a free port, logging to TAG.log.
inline MeasuredRun engineRun(const EngineSpec& e, const std::string& profileText, const fs::path& dir,
                             const std::string& tag)
{
    fs::create_directories(dir / "Profiles");
    const fs::path profile = dir / "Profiles" / (tag + ".ini");
    std::ofstream(profile) << profileText;
    const int statusPort = freeTcpPort();
    return {e.bin + "/tilvaron-run",
            {"--no-restart", "--monitor", "127.0.0.1:" + std::to_string(statusPort), profile.string(),
             freeInstanceName()},
            e.env,
            dir / (tag + ".log"),
            statusPort};
}

// The arguments the engine gives player `p` of a wall of wallProfile(): its
// size and its title as the Player draws it ("Source p+1").
inline TPlayerArguments playerArguments(const MosaicPlan& plan, std::size_t p)
{
    PlayerLaunch l;
    l.index = static_cast<int>(p);
    l.url = "x";
    l.channelName = "MFile";
    l.width = plan.players[p].width;
    l.height = plan.players[p].height;
    l.title = "Source " + std::to_string(p + 1);
    l.font = kTitleFont;
    l.size = "2";
    l.colour = "clWhite";
    l.position = "1";
    l.offset = "1";
    l.transparent = "0";
    l.backColour = "clBlack";
    l.alpha = "6";
    return ParsePlayerArguments(EncodePlayerArguments(l).value()).value();
}

// The ffmpeg command line that does what the mosaic does, reading `inputs`
// (one per player, ffmpeg input options before each) to `outputUrl`: every
// player's picture scaled (bilinear, as a Player does) with its title drawn
// as a Player draws it, then the engine's own composition graph, the same
// encoder options. Sound: none (-an), or with `soundOf` >= 0 that player's.
inline std::vector<std::string> commandLineMosaic(const MosaicPlan& plan,
                                                  const std::vector<std::vector<std::string>>& inputs,
                                                  const std::string& outputUrl, const OutputCodec& codec,
                                                  int soundOf = -1)
{
    std::vector<std::string> a{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=2x2:r=25"};
    for (const auto& in : inputs)
        a.insert(a.end(), in.begin(), in.end());
    const TitleFont font = findTitleFont("dejavusans", platform::programFolder());
    std::string graph;
    for (std::size_t p = 0; p < plan.players.size(); ++p) {
        const TPlayerArguments args = playerArguments(plan, p);
        const int k = plan.players[p].input;
        graph += "[" + std::to_string(k) + ":v]scale=w=" + std::to_string(plan.players[p].width) +
                 ":h=" + std::to_string(plan.players[p].height) + ":flags=bilinear " +
                 BuildTitleFilter(args, font.path, args.TVTitle) + " [s" + std::to_string(k) + "];";
    }
    std::string composed = plan.graphText;
    for (const auto& pl : plan.players) {
        const std::string label = "[" + std::to_string(pl.input) + ":v]";
        composed.replace(composed.find(label), label.size(), "[s" + std::to_string(pl.input) + "]");
    }
    a.insert(a.end(), {"-filter_complex", graph + composed});
    if (soundOf >= 0)
        a.insert(a.end(), {"-map", std::to_string(plan.players[static_cast<std::size_t>(soundOf)].input) + ":a",
                           "-c:a", "mp2"});
    else
        a.push_back("-an");
    a.insert(a.end(), codec.ffmpeg.begin(), codec.ffmpeg.end());
    a.insert(a.end(), {"-flush_packets", "0", "-f", "mpegts", outputUrl});
    return a;
}

// ---------------------------------------------------------------------------
// Reading the counter back

struct Cell {
    int x = 0, y = 0, w = 0, h = 0;
};

inline std::vector<Cell> cellsOf(const MosaicPlan& plan)
{
    std::vector<Cell> cells;
    for (const auto& p : plan.players)
        cells.push_back({p.x, p.y, p.width, p.height});
    return cells;
}

inline double meanLuma(const AVFrame& f, int x0, int y0, int x1, int y1)
{
    x0 = std::clamp(x0, 0, f.width - 1);
    x1 = std::clamp(x1, x0 + 1, f.width);
    y0 = std::clamp(y0, 0, f.height - 1);
    y1 = std::clamp(y1, y0 + 1, f.height);
    long sum = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
            sum += f.data[0][static_cast<std::ptrdiff_t>(y) * f.linesize[0] + x];
    return double(sum) / ((x1 - x0) * (y1 - y0));
}

// The picture number (modulo 256) that a cell shows.
inline int readCounter(const AVFrame& f, const Cell& c)
{
    int code = 0;
    const int hx = std::max(1, c.w / 48), hy = std::max(1, c.h / 24);
    for (int b = 0; b < kCodeBits; ++b) {
        const int cx = c.x + (2 * b + 1) * c.w / 16;
        const int cy = c.y + c.h / 2;
        if (meanLuma(f, cx - hx, cy - hy, cx + hx + 1, cy + hy + 1) > 128)
            code |= 1 << b;
    }
    return code;
}

// The pictures of one source that one cell showed: each change of the
// counter is one picture shown; the counter's advance is the source's
// pictures that went by.
struct CellTrack {
    int last = -1;
    long shown = 0;
    long elapsed = 0;
    void see(int code)
    {
        if (last < 0) {
            last = code;
            return;
        }
        int d = (code - last + 256) % 256;
        if (d == 0)
            return;
        if (d > 128)
            d = 1;   // a step back (a sender that restarted): count the change only
        ++shown;
        elapsed += d;
        last = code;
    }
};

// What one measured run of a wall gave.
struct WallFigures {
    bool ok = false;
    std::string error;
    double windowSeconds = 0;
    double cpuCores = 0;       // CPU seconds of the measured processes per second
    double rootCores = 0;      // of which the measured program itself (without its children)
    double outputFps = 0;      // pictures per second that reached the receiver
    double minRate = 0, medianRate = 0, maxRate = 0;   // pictures per second shown per cell
    double minShare = 0;       // least share of a source's pictures shown
    int frozen = 0;            // cells that showed no new picture
    int cells = 0;
    TreeCpu::Memory memory;
    double otherCores = 0;     // the rest of the machine meanwhile
    double senderCores = 0;
    FlowFigures flow;          // what the engine says of its cells' pictures
};

// Reads the recorded output and fills the picture figures of `f` for the
// pictures that arrived in [from, to].
inline void countPictures(const UdpRecord& record, const std::vector<Cell>& cells, Clock::time_point from,
                          Clock::time_point to, WallFigures& f)
{
    std::vector<CellTrack> tracks(cells.size());
    long pictures = 0;
    std::string error;
    const bool read = StreamReadback::read(
        record,
        [&](Clock::time_point available, double, const AVFrame& pic) {
            if (available < from || available > to)
                return;
            ++pictures;
            for (std::size_t c = 0; c < cells.size(); ++c)
                tracks[c].see(readCounter(pic, cells[c]));
        },
        {}, error);
    if (!read) {
        f.error = "output: " + error;
        return;
    }
    const double seconds = std::chrono::duration<double>(to - from).count();
    f.windowSeconds = seconds;
    f.outputFps = pictures / seconds;
    std::vector<double> rates;
    f.minShare = 1.0;
    f.frozen = 0;
    for (const auto& t : tracks) {
        rates.push_back(t.shown / seconds);
        if (t.shown == 0)
            ++f.frozen;
        f.minShare = std::min(f.minShare, t.elapsed > 0 ? double(t.shown) / t.elapsed : 0.0);
    }
    std::sort(rates.begin(), rates.end());
    f.cells = static_cast<int>(cells.size());
    if (!rates.empty()) {
        f.minRate = rates.front();
        f.maxRate = rates.back();
        f.medianRate = rates[rates.size() / 2];
    }
    f.ok = pictures > 0;
    if (!f.ok)
        f.error = "no picture arrived in the window";
}

// Runs `program` for warm-up + window while `recorder` records its output;
// measures the CPU of the process and its children during the window.

inline WallFigures measure(const MeasuredRun& run, UdpRecorder& recorder, const std::vector<Cell>& cells,
                           std::chrono::seconds warmUp, std::chrono::seconds window, const Senders* senders)
{
    WallFigures f;
    recorder.start();
    const pid_t pid = spawnLogged(run.program, run.args, run.log, run.env);
    if (pid < 0) {
        recorder.stop();
        f.error = "cannot start " + run.program;
        return f;
    }
    std::this_thread::sleep_for(warmUp);
    if (!stillRunning(pid)) {
        recorder.stop();
        f.error = run.program + " ended: " + tail(run.log);
        return f;
    }
    TreeCpu tree(pid);
    tree.start();
    rusage self0{};
    getrusage(RUSAGE_SELF, &self0);
    const double busy0 = machineBusySeconds();
    const double send0 = senders ? senders->cpuSeconds() : 0;
    const std::vector<CellFlow> flow0 = run.statusPort ? readFlow(run.statusPort) : std::vector<CellFlow>{};
    const Clock::time_point from = Clock::now();
    std::this_thread::sleep_for(window);
    const Clock::time_point to = Clock::now();
    if (run.statusPort)
        f.flow = flowOver(flow0, readFlow(run.statusPort), std::chrono::duration<double>(Clock::now() - from).count());
    double root = 0;
    const double cpu = tree.stop(&root);
    const double busy = machineBusySeconds() - busy0;
    const double send = senders ? senders->cpuSeconds() - send0 : 0;
    rusage self1{};
    getrusage(RUSAGE_SELF, &self1);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    const double self = secs(self1.ru_utime) - secs(self0.ru_utime) + secs(self1.ru_stime) - secs(self0.ru_stime);
    f.memory = tree.memory();
    const double seconds = std::chrono::duration<double>(to - from).count();
    f.cpuCores = cpu / seconds;
    f.rootCores = root / seconds;
    f.senderCores = send / seconds;
    f.otherCores = std::max(0.0, (busy - cpu - send - self) / seconds);
    endProcess(pid);
    recorder.stop();
    countPictures(recorder.record(), cells, from, to, f);
    return f;
}

} // namespace tv::bench
