#pragma once
// TileDecorator: the wall's alarms and meters as the encoder's frame inputs
// draw them. The engine's monitor publishes, per player, the cell's state
// and its art (main thread, a few times a second); each picture a slot
// reads then looks once at its player's publication (look()) and, after the
// channel's picture was copied in (or instead of it, for the slate), paints
// over it (paint()):
//
//   alarms on:  no signal -> the slate (the channel's picture is not used);
//               frozen / black / silent -> red frame and the state's plate;
//   meters on:  a stereo peak meter at the cell's right edge, read straight
//               from the player's status block at every picture, with a
//               short hold and a gentle fall.
//
// Threads: publish() on the monitor's thread; look() and paint() on the
// frame-input threads, each slot always from the same thread (its meter's
// ballistics are that thread's own). A state is one atomic word; the art is
// a shared pointer behind a lock held only to copy the pointer, and only a
// cell in alarm looks at it, so a live cell's picture takes no lock.

#include "monitor/CellState.h"
#include "monitor/TileArt.h"
#include "monitor/TilePainter.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace tv {

class PlayerStatusBlock;

class TileDecorator {
public:
    struct Options {
        bool alarms = false;
        bool meters = false;
    };
    // The meter's peak hold, fall, and how old a level may be.
    static constexpr std::int64_t kHoldMs = 1000;
    static constexpr double kFallDbPerSecond = 24.0;
    static constexpr std::int64_t kSoundStaleMs = 500;

    // status: each player's block (may be null); slotCount: frame inputs.
    TileDecorator(Options options, std::vector<std::shared_ptr<PlayerStatusBlock>> status, int slotCount);
    ~TileDecorator();

    const Options& options() const { return options_; }

    // Monitor's thread.
    void publish(int player, CellState state, std::shared_ptr<const TileArt> art);

    // Frame-input threads.
    struct Look {
        CellState state = CellState::Live;
        std::shared_ptr<const TileArt> art;
        bool alarms = false;
        // The slate takes the whole picture: no need to copy the channel's.
        bool slate() const { return alarms && state == CellState::NoSignal; }
    };
    Look look(int player) const;
    void paint(const Look& look, int slot, int player, std::uint8_t* data, int width, int height,
               std::int64_t nowMs);

private:
    struct Published {
        std::atomic<CellState> state{CellState::NoSignal};
        mutable std::mutex artLock;
        std::shared_ptr<const TileArt> art;
    };
    struct SlotMeter {
        int player = -1;
        std::int64_t lastMs = 0;
        double shown[2];
        double hold[2];
        std::int64_t holdUntil[2] = {0, 0};
        MeterGeometry geometry;
        int width = 0, height = 0;
    };

    void paintMeter(SlotMeter& m, int player, YuvPicture& picture, std::int64_t nowMs);

    Options options_;
    std::vector<std::shared_ptr<PlayerStatusBlock>> status_;
    std::vector<std::unique_ptr<Published>> published_;
    std::vector<SlotMeter> meters_;
};

} // namespace tv
