#pragma once
// The engine benchmarks' wall: 16 players of 176x140 in a 4 x 4 grid on
// 720x576 (mpeg2video 3000k, mpegts, no sound), one still test picture per
// player (each of its own hue), the frame inputs' options without real-time
// pacing, the encoder set up over the wall's frame inputs, and the process's
// CPU time. Header-only.

#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "engine/MosaicInputs.h"
#include "engine/MosaicPlan.h"
#include "media/TFFEncoder.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace tv::bench {

inline constexpr int kWallPlayers = 16;
inline constexpr int kWallGrid = 4;

// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
inline double cpuSeconds(int who)
{
    rusage u{};
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

inline std::string wallProfileText()
{
    std::string p = "[Output]\nURL=\nWidth=720\nHeight=576\nColumns=4\nRows=4\nBorder=2\n"
                    "Format=-vcodec mpeg2video -b:v 3000k -f mpegts\nBorderColor=clBlack\n"
                    "[Main]\nURL=\nWidth=1\nHeight=1\nLeft=0\nTop=0\n[Players]\nCount=16\nAudio=0\n[Sources]\nCount=16\n";
    for (int i = 0; i < kWallPlayers; ++i) {
        const std::string c = std::to_string(i % kWallGrid), r = std::to_string(i / kWallGrid);
        p += "[Player" + std::to_string(i + 1) + "]\nLeft=" + c + "\nTop=" + r + "\nRight=" + c + "\nBottom=" + r + "\n";
    }
    return p;
}

inline MosaicPlan wallPlan()
{
    return MosaicPlan::build(readProfile(TMemIniFile::FromBytes(wallProfileText(), IniEncoding::Utf8)), "0x000000");
}

// One yuv420p test picture of w x h per player, made by ffmpeg in `dir`;
// empty when ffmpeg failed.
inline std::vector<std::vector<std::uint8_t>> wallPictures(const std::filesystem::path& dir, int w, int h)
{
    std::vector<std::vector<std::uint8_t>> pics;
    for (int i = 0; i < kWallPlayers; ++i) {
        const std::filesystem::path f = dir / ("pic" + std::to_string(i) + ".yuv");
        const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                std::to_string(h) + ":rate=25 -vf 'hue=h=" + std::to_string(i * 22) +
                                "' -frames:v 1 -f rawvideo -pix_fmt yuv420p '" + f.string() + "'";
        if (std::system(cmd.c_str()) != 0)
            return {};
        std::ifstream in(f, std::ios::binary);
        pics.emplace_back((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    return pics;
}

// Input options without "-re": the encoder reads as fast as it can.
inline std::string unpaced(std::string options)
{
    for (std::size_t at; (at = options.find("-re ")) != std::string::npos;)
        options.erase(at, 4);
    return options;
}

// The wall's inputs (unpaced) and the output `out` declared on `enc`, which
// counts the pictures it encodes into `frames`; false, said on standard
// error, when the encoder refuses.
inline bool setUpWallEncoder(TFFEncoder& enc, MosaicInputs& inputs, const MosaicPlan& plan, const std::string& out,
                             std::atomic<long>& frames)
{
    enc.TriggerEventInMainThread = false;
    enc.ProgressInterval = 20;
    enc.OnProgress = [&frames](TFFEncoder*, const TProgressInfo& i) { frames = i.FrameNumber; };
    int t = enc.AddTask(inputs.FIADummy.FileName(), {unpaced(plan.mainInputOptions)});
    for (int i = 0; i < inputs.players() && t >= 0; ++i)
        if (enc.AddInput(t, inputs.FIA[i]->FileName(), {unpaced(plan.players[i].inputOptions)}) < 0)
            t = -1;
    if (t < 0 || enc.SetOutput(t, out, {plan.outputOptions}) < 0) {
        std::fprintf(stderr, "engine: %s\n", enc.LastErrMsg().c_str());
        return false;
    }
    return true;
}

// The wall's frame and audio channels, each holding its player's picture,
// declared as the inputs of `inputs`; removed again on destruction.
class WallChannels {
public:
    WallChannels(const std::vector<std::vector<std::uint8_t>>& pics, MosaicInputs& inputs)
    {
        const std::string base = "BC" + std::to_string(getpid()) + "_";
        for (size_t i = 0; i < pics.size(); ++i) {
            auto m = TShareFileMap::Create(base + std::to_string(i), true, 0);
            auto a = TAudioShare::Create("A" + base + std::to_string(i), true, 0);
            if (!m || !a) {
                std::fprintf(stderr, "channels: %s\n", m ? a.error().c_str() : m.error().c_str());
                return;
            }
            m.value()->Write2SharedMem(pics[i].data(), static_cast<int32_t>(pics[i].size()));
            frames_.emplace_back(std::move(m.value()));
            audio_.emplace_back(std::move(a.value()));
            inputs.addPlayer(frames_.back(), audio_.back());
        }
        ok_ = true;
    }
    ~WallChannels()
    {
        for (auto& m : frames_)
            m->UnlinkSharedFileMapping();
        for (auto& a : audio_)
            a->UnlinkSharedFileMapping();
    }
    WallChannels(const WallChannels&) = delete;
    WallChannels& operator=(const WallChannels&) = delete;
    bool ok() const { return ok_; }

private:
    std::vector<std::shared_ptr<TShareFileMap>> frames_;
    std::vector<std::shared_ptr<TAudioShare>> audio_;
    bool ok_ = false;
};

} // namespace tv::bench
