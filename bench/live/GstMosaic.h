#pragma once
// Bench support: GStreamer's live compositor doing what the mosaic does, as
// one gst-launch-1.0 process beside the wall on the same live sources: per
// source udpsrc -> tsdemux -> h264parse -> queue -> avdec_h264 ->
// videoconvert -> videoscale to the cell's size -> textoverlay (the cell's
// title, where the Player draws it) -> a compositor sink pad placed on the
// cell; the compositor in live mode (a latency of one picture) -> queue ->
// the run's encoder -> mpegtsmux -> udpsink. With sound, one source's AAC
// is decoded and encoded to MP2 into the same multiplex. Header-only; the
// owner's thread.

#include "LiveWall.h"

namespace tv::bench {

inline constexpr const char* kGstLaunch = "/usr/bin/gst-launch-1.0";
inline constexpr const char* kGstInspect = "/usr/bin/gst-inspect-1.0";
// How long past an output picture's time the compositor waits for inputs
// that are late: one picture at 25 per second.
inline constexpr long long kGstMixerLatencyNs = 40'000'000;
// What tsdemux adds to the latency it reports so that it can demultiplex
// smoothly; its own default, 700 ms, would outweigh everything else the
// latency benchmark measures, and a live mixer sets it low.
inline constexpr int kGstDemuxLatencyMs = 100;
// Transport packets per output buffer, so that every datagram is 1316 bytes.
inline constexpr int kGstPacketsPerDatagram = 7;

// Runs `program` to its end, killed after `limit`; whether it exited with 0.
inline bool runBounded(const std::string& program, const std::vector<std::string>& args, const fs::path& log,
                       std::chrono::seconds limit, const std::vector<std::string>& env = {})
{
    const pid_t pid = spawnLogged(program, args, log, env);
    if (pid < 0)
        return false;
    const auto end = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            endProcess(pid, SIGKILL);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first error a GStreamer log names (from "ERROR" to the end of its
// line), or its last line.
inline std::string firstError(const fs::path& log)
{
    std::ifstream in(log);
    std::string line, last;
    while (std::getline(in, line)) {
        if (const auto at = line.find("ERROR"); at != std::string::npos) {
            std::string text;
            for (char c : line.substr(at))
                if (c != ' ' || (!text.empty() && text.back() != ' '))
                    text += c;
            return text;
        }
        if (!line.empty())
            last = line;
    }
    return last;
}

// Empty when gst-launch-1.0, every element the pipeline needs and an
// encoder that encodes `codec` here are installed; otherwise one line that
// says what is missing. Bounded: a probe that hangs counts as failed.
inline std::string gstUnavailable(const OutputCodec& codec, const fs::path& dir)
{
    if (!fs::exists(kGstLaunch) || !fs::exists(kGstInspect))
        return std::string(kGstLaunch) + " is not installed (scripts/deps installs it)";
    const fs::path log = dir / "gst-probe.log";
    for (const char* element : {"udpsrc", "tsdemux", "h264parse", "avdec_h264", "aacparse", "avdec_aac", "avenc_mp2",
                                "audioconvert", "audioresample", "videoconvert", "videoscale", "textoverlay",
                                "compositor", "mpegtsmux", "udpsink", codec.gst.front().c_str()})
        if (!runBounded(kGstInspect, {"--exists", element}, log, std::chrono::seconds(10)))
            return std::string("the GStreamer element ") + element + " is missing";
    std::vector<std::string> probe{"-q", "videotestsrc", "num-buffers=5", "!",
                                   "video/x-raw,width=64,height=64,framerate=25/1,format=I420", "!"};
    probe.insert(probe.end(), codec.gst.begin(), codec.gst.end());
    probe.insert(probe.end(), {"!", "mpegtsmux", "!", "fakesink"});
    fs::remove(log);
    // Errors only, plain: the encoder's own complaint is the first.
    if (!runBounded(kGstLaunch, probe, log, std::chrono::seconds(20), {"GST_DEBUG=*:1", "GST_DEBUG_NO_COLOR=1"}))
        return "GStreamer's " + codec.gst.front() + " does not encode " + codec.name + " here: " + firstError(log) +
               " (--codec h264 runs every column in H.264 instead)";
    return {};
}

// The gst-launch-1.0 arguments of the mosaic `plan` (a wall of
// wallProfile()) over the live sources on `ports` (player p shows ports[p])
// to UDP `outputPort` on loopback; with `soundOf` >= 0 that player's sound.
inline std::vector<std::string> gstMosaic(const MosaicPlan& plan, const std::vector<int>& ports, int outputPort,
                                          const OutputCodec& codec, int soundOf = -1)
{
    std::vector<std::string> a{"-q", "compositor", "name=mix", "background=black",
                               "latency=" + std::to_string(kGstMixerLatencyNs)};
    for (std::size_t p = 0; p < plan.players.size(); ++p) {
        const auto& pl = plan.players[p];
        const std::string pad = "sink_" + std::to_string(p) + "::";
        a.insert(a.end(), {pad + "xpos=" + std::to_string(pl.x), pad + "ypos=" + std::to_string(pl.y),
                           pad + "width=" + std::to_string(pl.width), pad + "height=" + std::to_string(pl.height)});
    }
    a.insert(a.end(), {"!",
                       "video/x-raw,format=I420,width=" + std::to_string(kWallWidth) +
                           ",height=" + std::to_string(kWallHeight) + ",framerate=" + std::to_string(kRate) + "/1",
                       "!", "queue", "!"});
    a.insert(a.end(), codec.gst.begin(), codec.gst.end());
    a.insert(a.end(), {"!", "mpegtsmux", "name=mux", "alignment=" + std::to_string(kGstPacketsPerDatagram), "!",
                       "udpsink", "host=127.0.0.1", "port=" + std::to_string(outputPort)});
    for (std::size_t p = 0; p < plan.players.size() && p < ports.size(); ++p) {
        const auto& pl = plan.players[p];
        const TPlayerArguments title = playerArguments(plan, p);
        const std::string demux = "d" + std::to_string(p);
        a.insert(a.end(), {"udpsrc", "port=" + std::to_string(ports[p]),
                           "caps=video/mpegts,systemstream=(boolean)true,packetsize=(int)188", "!", "tsdemux",
                           "name=" + demux, "latency=" + std::to_string(kGstDemuxLatencyMs), "!", "h264parse", "!",
                           "queue", "!", "avdec_h264", "!", "videoconvert", "!", "videoscale", "add-borders=false",
                           "!",
                           "video/x-raw,width=" + std::to_string(pl.width) + ",height=" + std::to_string(pl.height) +
                               ",pixel-aspect-ratio=1/1",
                           "!", "textoverlay", "text=" + title.TVTitle,
                           "font-desc=DejaVu Sans " + title.FontSize + "px", "auto-resize=false", "halignment=left",
                           "valignment=bottom", "xpad=0", "ypad=0", "shaded-background=true", "!", "mix.sink_" + std::to_string(p)});
        if (static_cast<int>(p) == soundOf)
            a.insert(a.end(), {demux + ".", "!", "aacparse", "!", "queue", "!", "avdec_aac", "!", "audioconvert", "!",
                               "audioresample", "!", "avenc_mp2", "!", "mux."});
    }
    return a;
}

} // namespace tv::bench
