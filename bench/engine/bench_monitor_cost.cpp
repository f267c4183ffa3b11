// The monitoring's cost. Part 1, the engine: CPU per output frame of a
// 16-cell wall (16 players of 176x140 on 720x576, mpeg2video 3000k, mpegts,
// frame inputs fed from real frame channels, not paced) without the Monitor
// section, and with Alarms=1 Meters=1 on a healthy wall (every cell live, a
// meter on each) and on a troubled one (4 cells on the slate, 4 frozen with
// frame and plate, 8 live, meters everywhere), the cell monitor ticking in
// each, side by side in one run, best of three each, alternately. Part 2, the
// wall's painting per picture and state and the cell monitor's tick, each
// alone, and what they add up to per output frame of the wall: the same
// cost, without the noise a shared machine puts into whole runs. Part 3,
// one Player: CPU per picture without and with the meter's sound (a 25 fps
// H.264 + MP2 source). Prints the figures and the ratios (target: engine
// <= 1.05).

#include "../BenchTiming.h"
#include "BenchWall.h"

#include "channels/PlayerStatusBlock.h"
#include "channels/TALMailSlot.h"
#include "channels/TAudioShare.h"
#include "channels/TShareFileMap.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "monitor/CellMonitor.h"
#include "engine/MosaicInputs.h"
#include "engine/MosaicPlan.h"
#include "monitor/TileDecorator.h"
#include "media/TFFEncoder.h"
#include "playerlink/RunPlayer.h"

#include <QCoreApplication>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr int kPlayers = bench::kWallPlayers;
constexpr int kFrames = 500;
constexpr int kRuns = 5;
constexpr int kWidth = 720, kHeight = 576;

// Holds each cell's channels: the frame map, the sound share and the status block created on the
// engine's side, plus the same status blocks opened again by name as the Players' side, which the
// feeder thread writes into. The destructor unlinks only the created side's names; the opened
// blocks in players are not unlinked.
struct Wall {
    std::vector<std::shared_ptr<TShareFileMap>> frames;
    std::vector<std::shared_ptr<TAudioShare>> sound;
    std::vector<std::shared_ptr<PlayerStatusBlock>> status;
    std::vector<std::unique_ptr<PlayerStatusBlock>> players;   // the Players' side of the blocks
    ~Wall()
    {
        for (auto& f : frames)
            f->UnlinkSharedFileMapping();
        for (auto& a : sound)
            a->UnlinkSharedFileMapping();
        for (auto& s : status)
            s->unlink();
    }
};

// perFrameMs returns 0 when no frame was counted, which avoids a division by zero. runEngine
// returns a default Figure when the encoder cannot be set up, and main treats its zero frames as a
// failed run.
struct Figure {
    double cpu = 0;
    long frames = 0;
    double perFrameMs() const { return frames ? cpu / frames * 1000 : 0; }
};

// Plain runs with no monitoring at all. Healthy and Troubled both turn alarms and meters on and
// differ only in the states published to the decorator.
enum class WallKind { Plain, Healthy, Troubled };

// For Troubled, cells 0 to 3 are slates, 4 to 7 are frozen and the rest are live; for example p =
// 5 gives Frozen and p = 9 gives Live. The other kinds are live everywhere.
CellState stateOf(WallKind kind, int p)
{
    if (kind != WallKind::Troubled)
        return CellState::Live;
    return p < 4 ? CellState::NoSignal : p < 8 ? CellState::Frozen : CellState::Live;
}

// One unpaced encode of kFrames pictures of the wall `kind`.
Figure runEngine(const MosaicPlan& plan, Wall& wall, WallKind kind, const fs::path& out)
{
    const bool monitoring = kind != WallKind::Plain;
    MosaicInputs inputs;
    for (int i = 0; i < kPlayers; ++i)
        inputs.addPlayer(wall.frames[i], wall.sound[i]);
    // Plain still builds and ticks a CellMonitor, only with alarms and meters off and a null
    // decorator. The Plain baseline therefore contains the tick loop as well.
    MonitorSettings settings;
    settings.alarms = settings.meters = monitoring;
    std::shared_ptr<TileDecorator> decorator;
    if (monitoring) {
        decorator = std::make_shared<TileDecorator>(TileDecorator::Options{true, true}, wall.status, kPlayers);
        inputs.setDecorator(decorator);
    }
    CellMonitor::Host host;
    // Cells are numbered from 1 in source and title; the size comes from the plan's cell.
    host.player = [&](int p) {
        CellMonitor::PlayerInfo info;
        info.source = p + 1;
        info.title = "Channel " + std::to_string(p + 1);
        info.pid = 1000 + p;
        info.width = plan.players[p].width;
        info.height = plan.players[p].height;
        return info;
    };
    CellMonitor monitor(settings, wall.status, decorator, host, "bench", "");
    // The first tick and the art below happen before c0 is taken, so this one-off work stays
    // outside the measured CPU.
    monitor.tick(PlayerStatusBlock::nowMs());
    if (decorator) {
        TileArtMaker art;
        for (int p = 0; p < kPlayers; ++p)
            decorator->publish(p, stateOf(kind, p), art.make(plan.players[p].width, plan.players[p].height, "Channel"));
    }

    TFFEncoder enc;
    std::atomic<long> frames{0};
    if (!bench::setUpWallEncoder(enc, inputs, plan, out.string(), frames))
        return {};
    // RUSAGE_SELF covers the whole process, including the feeder thread and this tick loop, so
    // every kind carries that same background cost.
    const double c0 = bench::cpuSeconds(RUSAGE_SELF);
    enc.Start(1);
    // nextTick advances by kTickMs rather than being reset to now. Ticks therefore keep a fixed
    // cadence, and a late tick is followed at once by the ones it missed.
    auto nextTick = steady_clock::now();
    while (frames < kFrames) {
        // The monitor's ticks, as on the engine's main thread.
        if (steady_clock::now() >= nextTick) {
            monitor.tick(PlayerStatusBlock::nowMs());
            // The art already in the look is reused, so the republishing does not remake any art
            // inside the measured window.
            if (decorator)   // keep the published states as set above
                for (int p = 0; p < kPlayers; ++p)
                    decorator->publish(p, stateOf(kind, p), decorator->look(p).art);
            nextTick += milliseconds(CellMonitor::kTickMs);
        }
        std::this_thread::sleep_for(milliseconds(1));
    }
    Figure f;
    f.frames = frames;
    f.cpu = bench::cpuSeconds(RUSAGE_SELF) - c0;
    // Stop comes after the CPU reading, so teardown is not counted.
    enc.Stop(true);
    return f;
}

// Part 2: one picture painted, per state, and one tick of the monitor, in
// microseconds, each alone; returns the cost per output frame of the two
// monitored walls (healthy, troubled).
std::pair<double, double> paintCosts(const MosaicPlan& plan, const Wall& wall)
{
    // All timings use the first cell's size; the per-frame sums below multiply them by cell counts
    // as if every cell had that size.
    const int w = plan.players[0].width, h = plan.players[0].height;
    TileArtMaker art;
    // Making the art is timed once and printed, but it is left out of the per-frame sums because
    // it is not done per picture.
    const auto a0 = steady_clock::now();
    auto made = art.make(w, h, "Channel");
    const double artMs = duration<double, std::milli>(steady_clock::now() - a0).count();
    std::vector<uint8_t> picture(YuvPicture::bytes(w, h), 100);
    std::printf("each alone, one %dx%d picture painted (its art made once: %.1f ms):\n", w, h, artMs);
    struct Case {
        const char* what;
        TileDecorator::Options o;
        CellState s;
    };
    const Case cases[] = {{"live, meter          ", {true, true}, CellState::Live},
                          {"slate, meter         ", {true, true}, CellState::NoSignal},
                          {"frozen: frame, plate, meter", {true, true}, CellState::Frozen}};
    double us[3] = {};
    for (int i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        // A one-cell decorator over the first status block, publishing the case's state with the
        // art made above.
        TileDecorator d(c.o, {wall.status[0]}, 1);
        d.publish(0, c.s, made);
        // The average over 20000 paints, times 1e6, gives microseconds per paint.
        us[i] = 1e6 * bench::secondsPerCall(20000, [&] {
            d.paint(d.look(0), 0, 0, picture.data(), w, h, PlayerStatusBlock::nowMs());
        });
        std::printf("  %-28s %6.2f us\n", c.what, us[i]);
    }
    // The monitor's tick over 16 cells, alarms and meters on.
    MonitorSettings settings;
    settings.alarms = settings.meters = true;
    auto decorator = std::make_shared<TileDecorator>(TileDecorator::Options{true, true}, wall.status, kPlayers);
    CellMonitor::Host host;
    host.player = [&](int p) {
        CellMonitor::PlayerInfo info;
        info.source = p + 1;
        info.title = "Channel " + std::to_string(p + 1);
        info.width = plan.players[p].width;
        info.height = plan.players[p].height;
        return info;
    };
    CellMonitor monitor(settings, wall.status, decorator, host, "bench", "");
    // The tick first made here is kept out of the 2000 timed ticks that follow.
    monitor.tick(PlayerStatusBlock::nowMs());   // the art, once
    const double tickUs = 1e6 * bench::secondsPerCall(2000, [&] { monitor.tick(PlayerStatusBlock::nowMs()); });
    // Output frames are 40 ms apart at 25 fps, so a tick's cost is spread over kTickMs / 40
    // frames; if kTickMs were 200, each frame would carry a fifth of a tick.
    const double framesPerTick = CellMonitor::kTickMs / 40.0;
    std::printf("  one tick of the monitor, %d cells %6.2f us (every %d ms: %.2f us per output frame)\n", kPlayers,
                tickUs, CellMonitor::kTickMs, tickUs / framesPerTick);
    // The healthy wall paints every cell live. The troubled wall paints 4 slates, 4 frozen cells
    // and 8 live cells, matching stateOf. Each wall then adds its share of the tick.
    const double healthy = kPlayers * us[0] + tickUs / framesPerTick;
    const double troubled = 4 * us[1] + 4 * us[2] + 8 * us[0] + tickUs / framesPerTick;
    return {healthy, troubled};
}

// Part 3: one Player, CPU seconds for the whole source, with or without the meter's sound.
double playerCpu(const std::string& source, bool meter, int seconds, long* pictures)
{
    // The name ends in m or n so the runs with and without the meter use different channel names;
    // the pid part keeps concurrent benches apart.
    const std::string name = "Q" + std::to_string(getpid() % 100000) + (meter ? "m" : "n");
    auto frames = TShareFileMap::Create(name, true, 0);
    auto sound = TAudioShare::Create("A" + name, true, 0);
    // The kDecodeSoundForMeter flag on the status block is the only difference between the two
    // modes.
    auto status = PlayerStatusBlock::create(name, meter ? PlayerStatusBlock::kDecodeSoundForMeter : 0);
    if (!frames || !sound || !status)
        return -1;
    PlayerLaunch l;
    l.url = source;
    l.channelName = name;
    l.width = 176;
    l.height = 140;
    l.title = "Channel";
    l.font = "dejavusans";
    l.size = "1";
    l.colour = "clWhite";
    l.position = "1";
    l.offset = "0";
    l.transparent = "1";
    l.backColour = "clBlack";
    l.alpha = "10";
    Result<pid_t> pid = RunPlayer(l);
    double cpu = -1;
    if (pid) {
        const auto start = steady_clock::now();
        // The wait lasts until the Player reports its first picture, or at most 30 s, so startup
        // is not counted in the sleep below.
        while (status.value()->read().pictures == 0 && steady_clock::now() - start < 30s)
            std::this_thread::sleep_for(5ms);
        // The sleep ends 300 ms short of the source's length. The picture count is then read from
        // the status block before the Player is closed.
        std::this_thread::sleep_for(milliseconds(seconds * 1000 - 300));
        *pictures = static_cast<long>(status.value()->read().pictures);
        TALMailSlot engine;
        // The Close message ends the Player. wait4 then reaps the child and returns its rusage,
        // whose user and system times are summed; cpu stays -1 if the launch or the reaping fails.
        engine.SendMessage(".", QString::fromStdString(name), "Close");
        int st = 0;
        rusage u{};
        if (wait4(pid.value(), &st, 0, &u) == pid.value())
            cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    }
    // The channels are unlinked whatever the outcome, so a failed run leaves no names behind.
    frames.value()->UnlinkSharedFileMapping();
    sound.value()->UnlinkSharedFileMapping();
    status.value()->unlink();
    return cpu;
}

} // namespace

int main(int argc, char** argv)
{
    // The Qt application object is created first, before any Qt type such as the mail slot used in
    // part 3.
    QCoreApplication app(argc, argv);
    const fs::path dir = fs::temp_directory_path() / ("tv_bench_monitor_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const MosaicPlan plan = bench::wallPlan();
    const int w = plan.players[0].width, h = plan.players[0].height;
    auto pics = bench::wallPictures(dir, w, h);
    if (pics.size() != kPlayers) {
        std::fprintf(stderr, "bench_monitor_cost: ffmpeg could not make the test pictures\n");
        return 1;
    }

    Wall wall;
    // The pid part keeps the shared names of concurrent benches apart; the index is appended per
    // cell.
    const std::string base = "BM" + std::to_string(getpid() % 100000) + "_";
    for (int i = 0; i < kPlayers; ++i) {
        auto m = TShareFileMap::Create(base + std::to_string(i), true, 0);
        auto a = TAudioShare::Create("A" + base + std::to_string(i), true, 0);
        auto b = PlayerStatusBlock::create(base + std::to_string(i), 0);
        if (!m || !a || !b) {
            std::fprintf(stderr, "bench_monitor_cost: channels could not be made\n");
            return 1;
        }
        // Each frame map receives its picture once; every encoded frame reads that same picture
        // again.
        m.value()->Write2SharedMem(pics[i].data(), static_cast<int32_t>(pics[i].size()));
        wall.frames.emplace_back(std::move(m.value()));
        wall.sound.emplace_back(std::move(a.value()));
        wall.status.emplace_back(std::move(b.value()));
        // The feeder thread writes through this second, opened view of each block, as a Player
        // would.
        wall.players.push_back(std::move(PlayerStatusBlock::open(base + std::to_string(i)).value()));
    }
    // The Players' side: sound at -12 dBFS on every cell, pictures coming.
    std::atomic<bool> stop{false};
    std::thread players([&] {
        while (!stop) {
            const std::int64_t now = PlayerStatusBlock::nowMs();
            for (auto& p : wall.players) {
                p->notePicture(now);
                p->notePictureContent(true, true, now);
                p->noteSound(8192, 8192, true, 1024, now);
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    std::printf("monitoring cost, %d players %dx%d on %dx%d, mpeg2video 3000k mpegts, %d frames, best of %d\n",
                kPlayers, w, h, kWidth, kHeight, kFrames, kRuns);
    // Per kind, the run kept is the one with the lowest CPU per frame. The three kinds run in turn
    // within each round, so machine noise falls on all of them alike.
    Figure best[3];
    const WallKind kinds[3] = {WallKind::Plain, WallKind::Healthy, WallKind::Troubled};
    for (int r = 0; r < kRuns; ++r) {
        for (int m = 0; m < 3; ++m) {
            Figure f = runEngine(plan, wall, kinds[m], dir / "out.ts");
            if (!f.frames) {
                std::fprintf(stderr, "bench_monitor_cost: a run failed\n");
                // The feeder thread must be stopped and joined before returning; destroying a
                // joinable std::thread terminates the program.
                stop = true;
                players.join();
                return 1;
            }
            if (r == 0 || f.perFrameMs() < best[m].perFrameMs())
                best[m] = f;
        }
    }
    std::printf("engine without [Monitor]                 : %.3f ms CPU per frame\n", best[0].perFrameMs());
    std::printf("Alarms=1 Meters=1, every cell live       : %.3f ms CPU per frame, ratio %.3f (target <= 1.05)\n",
                best[1].perFrameMs(), best[1].perFrameMs() / best[0].perFrameMs());
    std::printf("Alarms=1 Meters=1, 4 slates and 4 frozen : %.3f ms CPU per frame, ratio %.3f\n",
                best[2].perFrameMs(), best[2].perFrameMs() / best[0].perFrameMs());

    const auto [healthyUs, troubledUs] = paintCosts(plan, wall);
    // Microseconds divided by 10 and then by milliseconds gives a percentage; for example 50 us on
    // a 2 ms plain frame gives 2.5 %.
    std::printf("added per output frame: healthy wall %.1f us = %.2f %%, troubled wall %.1f us = %.2f %% of the "
                "plain wall's %.3f ms\n",
                healthyUs, healthyUs / 10 / best[0].perFrameMs(), troubledUs, troubledUs / 10 / best[0].perFrameMs(),
                best[0].perFrameMs());
    // The feeder thread keeps running through paintCosts, so the timed ticks read status blocks
    // that are still being updated.
    stop = true;
    players.join();

    // Part 3.
    const std::string source = (dir / "av.ts").string();
    constexpr int kSeconds = 12;
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc2=s=720x576:r=25 -f lavfi -i "
                             "'aevalsrc=0.5*sin(2*PI*1000*t):s=48000:c=stereo' -t " + std::to_string(kSeconds) +
                             " -c:v libx264 -preset veryfast -pix_fmt yuv420p -g 50 -c:a mp2 -b:a 192k '" + source + "'";
    // If ffmpeg cannot make the source, part 3 is skipped without a message.
    if (std::system(make.c_str()) == 0) {
        // The 1e9 start values ensure the first run with positive CPU and pictures is always kept;
        // after that, a run is kept only when its CPU per picture is lower.
        double cpu[2] = {1e9, 1e9};
        long pictures[2] = {0, 0};
        for (int r = 0; r < kRuns; ++r)
            for (int m = 0; m < 2; ++m) {
                long n = 0;
                const double c = playerCpu(source, m == 1, kSeconds, &n);
                if (c > 0 && n > 0 && c / n < cpu[m] / std::max(pictures[m], 1L)) {
                    cpu[m] = c;
                    pictures[m] = n;
                }
            }
        // The max with 1 avoids a division by zero when no run of a mode succeeded.
        const double per[2] = {cpu[0] / std::max(pictures[0], 1L) * 1000, cpu[1] / std::max(pictures[1], 1L) * 1000};
        std::printf("one Player, 720x576 H.264 + MP2 source as a 176x140 cell, best of %d:\n", kRuns);
        std::printf("  without the meter's sound: %.3f ms CPU per picture (%ld pictures)\n", per[0], pictures[0]);
        std::printf("  with the meter's sound    : %.3f ms CPU per picture (%ld pictures)\n", per[1], pictures[1]);
        std::printf("  ratio with / without: %.3f\n", per[1] / per[0]);
    }
    fs::remove_all(dir);
    return 0;
}
