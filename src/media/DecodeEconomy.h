#pragma once
// DecodeEconomy: how much of its work a Player's video decoder leaves out.
// A decoder that keeps up decodes everything (but the loop filter of a cell
// shown at a fraction of the source's size, when the profile asks for that:
// the base). One that falls behind, because the machine has too little time
// for every Player, first leaves out the pictures nothing refers to, then
// the loop filter as well, before the Player has to drop pictures it was too
// late to show; once it has kept up for a while it takes the steps back,
// one at a time.
//
// Behind means: more pictures waiting to be shown than a live source needs
// (kBehindPictures, decoded or not) or a picture dropped for lateness, for
// kBehindForMs on end. One step at most every kStepMs; a step back after
// kRecoverMs without being behind.
//
// The decision is a pure function of what observe() is told (times are
// passed in); one thread (the decoder's) owns the object.

#include "media/LibAV.h"

#include <cstdint>

namespace tv::media {

class DecodeEconomy {
public:
    enum class Level { Full, NoNonReference, NoLoopFilter };

    struct Discards {
        AVDiscard frames = AVDISCARD_DEFAULT;       // AVCodecContext::skip_frame
        AVDiscard loopFilter = AVDISCARD_DEFAULT;   // AVCodecContext::skip_loop_filter
        bool operator==(const Discards&) const = default;
    };

    // A cell shown at `percent` of its source's width and height or less
    // skips the loop filter (0: never); the cell's size in pixels.
    struct LightDecoding {
        int cellWidth = 0;
        int cellHeight = 0;
        int percent = 0;
    };
    // The base for a source of sourceWidth x sourceHeight.
    static AVDiscard baseLoopFilter(int sourceWidth, int sourceHeight, const LightDecoding& light);

    // A live source's Player catches up once three pictures wait; six that
    // stay for a second are a decoder that does not keep up.
    static constexpr int kBehindPictures = 6;
    static constexpr std::int64_t kBehindForMs = 1000;
    static constexpr std::int64_t kStepMs = 1000;
    static constexpr std::int64_t kRecoverMs = 5000;

    // baseLoopFilter: the loop filter's discard while nothing is behind.
    explicit DecodeEconomy(AVDiscard baseLoopFilter = AVDISCARD_DEFAULT) : base_(baseLoopFilter) {}

    // One moment of decoding: the pictures waiting (packets not decoded and
    // pictures not shown), the pictures dropped so far for lateness, now.
    Level observe(int waiting, std::uint64_t dropped, std::int64_t nowMs);
    Level level() const { return level_; }
    Discards discards() const;

    // observe(), then the decoder's discard fields as it says.
    void apply(AVCodecContext* decoder, int waiting, std::uint64_t dropped, std::int64_t nowMs);

private:
    AVDiscard base_;
    Level level_ = Level::Full;
    bool started_ = false;
    std::uint64_t dropped_ = 0;
    std::int64_t behindSince_ = -1;   // -1: not behind
    std::int64_t lastBehind_ = 0;
    std::int64_t lastStep_ = 0;
};

} // namespace tv::media
