/*
 * Keeps one publication per player and one meter per slot. publish() stores the art under a mutex
 * and then the state atomically. look() reads the state and copies the art pointer only for a cell
 * in alarm when alarms are on. paint() copies the slate, or draws the red frame and the state's
 * plate, and then the slot's peak meter from the player's status block.
 */
#include "monitor/TileDecorator.h"

#include "channels/PlayerStatusBlock.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tv {

namespace {

// Minus infinity stands for silence; it is the floor that the shown level and the hold start from
// and fall towards.
constexpr double kSilent = -std::numeric_limits<double>::infinity();
constexpr YuvColour kSlate = YuvColour::fromRgb(tile::kSlateRgb);
constexpr YuvColour kAlarm = YuvColour::fromRgb(tile::kAlarmRgb);

} // namespace

TileDecorator::TileDecorator(Options options, std::vector<std::shared_ptr<PlayerStatusBlock>> status, int slotCount)
    : options_(options), status_(std::move(status)), meters_(static_cast<std::size_t>(std::max(slotCount, 0)))
{
    // There is one publication for each status block, so publications and status blocks share the
    // player index.
    for (std::size_t i = 0; i < status_.size(); ++i)
        published_.push_back(std::make_unique<Published>());
}

TileDecorator::~TileDecorator() = default;

void TileDecorator::publish(int player, CellState state, std::shared_ptr<const TileArt> art)
{
    // Player numbers out of range are ignored.
    if (player < 0 || player >= static_cast<int>(published_.size()))
        return;
    Published& p = *published_[player];
    // The art first: a picture that sees the new state finds its art. The
    // old art is let go outside the lock.
    {
        std::lock_guard lock(p.artLock);
        // The swap leaves the old art in the local art, which is released when the function
        // returns, after the lock is let go.
        if (art != p.art)
            p.art.swap(art);
    }
    p.state.store(state, std::memory_order_release);
}

TileDecorator::Look TileDecorator::look(int player) const
{
    Look l;
    l.alarms = options_.alarms;
    if (player < 0 || player >= static_cast<int>(published_.size()))
        return l;
    const Published& p = *published_[player];
    l.state = p.state.load(std::memory_order_acquire);
    // Live cells, and all cells when alarms are off, skip the lock.
    if (options_.alarms && l.state != CellState::Live) {
        std::lock_guard lock(p.artLock);
        l.art = p.art;
    }
    return l;
}

void TileDecorator::paint(const Look& look, int slot, int player, std::uint8_t* data, int width, int height,
                          std::int64_t nowMs)
{
    if (!data || width <= 0 || height <= 0)
        return;
    YuvPicture picture = YuvPicture::over(data, width, height);
    const TileArt* art = look.art.get();
    // Art drawn for another size is not used. A resized cell gets the plain slate colour, or the
    // frame without a plate, until art of its size is published.
    const bool fits = art && art->width == width && art->height == height;
    if (look.slate()) {
        if (fits && art->slate.size() == YuvPicture::bytes(width, height))
            std::memcpy(data, art->slate.data(), art->slate.size());
        else
            paint::fill(picture, 0, 0, width, height, kSlate);
    } else if (look.alarms && look.state != CellState::Live) {
        paint::frame(picture, paint::frameThickness(width, height), kAlarm);
        if (fits && art->plates)
            paint::patch(picture, art->plates->plates[static_cast<int>(look.state)]);
    }
    if (options_.meters && slot >= 0 && slot < static_cast<int>(meters_.size()))
        paintMeter(meters_[slot], player, picture, nowMs);
}

void TileDecorator::paintMeter(SlotMeter& m, int player, YuvPicture& picture, std::int64_t now)
{
    // The meter starts fresh whenever the slot shows another player or changes size.
    if (m.player != player || m.width != picture.width || m.height != picture.height) {
        m = SlotMeter{};
        m.player = player;
        m.width = picture.width;
        m.height = picture.height;
        m.geometry = MeterGeometry::forCell(picture.width, picture.height);
        m.lastMs = now;
        m.shown[0] = m.shown[1] = m.hold[0] = m.hold[1] = kSilent;
    }
    double level[2] = {kSilent, kSilent};
    const PlayerStatusBlock* status =
        player >= 0 && player < static_cast<int>(status_.size()) ? status_[player].get() : nullptr;
    if (status) {
        const std::int64_t last = status->lastSoundMs();
        // A level is used only if it is at most kSoundStaleMs old. No level at all (last 0) or a
        // stale one reads as silence.
        if (last > 0 && now - last <= kSoundStaleMs) {
            const PlayerStatusBlock::Level l = status->level();
            level[0] = PlayerStatusBlock::peakDbfs(l.left);
            level[1] = PlayerStatusBlock::peakDbfs(l.right);
        }
    }
    // The fall is proportional to the time since the last picture, capped at one second. At 40 ms
    // between pictures it is 0.96 dB.
    const double fall = kFallDbPerSecond * std::clamp((now - m.lastMs) / 1000.0, 0.0, 1.0);
    m.lastMs = now;
    for (int c = 0; c < 2; ++c) {
        m.shown[c] = std::max(level[c], m.shown[c] - fall);
        // A level at or above the hold raises the hold and keeps it for kHoldMs. After that the
        // hold falls at the same rate, but never below the shown level.
        if (level[c] >= m.hold[c]) {
            m.hold[c] = level[c];
            m.holdUntil[c] = now + kHoldMs;
        } else if (now > m.holdUntil[c]) {
            m.hold[c] = std::max(m.shown[c], m.hold[c] - fall);
        }
    }
    paint::meter(picture, m.geometry, m.shown, m.hold);
}

} // namespace tv
