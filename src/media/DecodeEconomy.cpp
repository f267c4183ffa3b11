/*
 * Decides how much a Player's video decoder skips. baseLoopFilter() picks the loop-filter setting
 * from the cell's size. observe() moves the level at most one step per call from what it is told,
 * and discards() turns the level into the two AVDiscard values that apply() writes into the
 * decoder.
 */
#include "media/DecodeEconomy.h"

namespace tv::media {

AVDiscard DecodeEconomy::baseLoopFilter(int sourceWidth, int sourceHeight, const LightDecoding& light)
{
    // Example: a 480x270 cell of a 1920x1080 source at percent 25 gives 48000 <= 48000 and 27000
    // <= 27000, so the loop filter is skipped; the 64-bit products keep large sizes from
    // overflowing.
    const bool small = light.percent > 0 && sourceWidth > 0 && sourceHeight > 0 && light.cellWidth > 0 &&
                       light.cellHeight > 0 && int64_t(light.cellWidth) * 100 <= int64_t(sourceWidth) * light.percent &&
                       int64_t(light.cellHeight) * 100 <= int64_t(sourceHeight) * light.percent;
    return small ? AVDISCARD_ALL : AVDISCARD_DEFAULT;
}

DecodeEconomy::Level DecodeEconomy::observe(int waiting, std::uint64_t dropped, std::int64_t nowMs)
{
    // The first call takes the drop count as its baseline, so drops from before it never count as
    // behind.
    if (!started_) {
        started_ = true;
        dropped_ = dropped;
        lastBehind_ = lastStep_ = nowMs;
    }
    const bool behind = waiting >= kBehindPictures || dropped > dropped_;
    dropped_ = dropped;
    if (behind) {
        lastBehind_ = nowMs;
        if (behindSince_ < 0)
            behindSince_ = nowMs;
        // Example: behind from 0 ms on, the level goes to NoNonReference at 1000 ms and to
        // NoLoopFilter, the last level, at 2000 ms.
        if (level_ != Level::NoLoopFilter && nowMs - behindSince_ >= kBehindForMs && nowMs - lastStep_ >= kStepMs) {
            level_ = static_cast<Level>(static_cast<int>(level_) + 1);
            lastStep_ = nowMs;
        }
        return level_;
    }
    behindSince_ = -1;
    // Both conditions keep each step back at least 5000 ms after being behind and after the
    // previous step.
    if (level_ != Level::Full && nowMs - lastBehind_ >= kRecoverMs && nowMs - lastStep_ >= kRecoverMs) {
        level_ = static_cast<Level>(static_cast<int>(level_) - 1);
        lastStep_ = nowMs;
    }
    return level_;
}

DecodeEconomy::Discards DecodeEconomy::discards() const
{
    switch (level_) {
    case Level::Full:
        return {AVDISCARD_DEFAULT, base_};
    case Level::NoNonReference:
        return {AVDISCARD_NONREF, base_};
    case Level::NoLoopFilter:
        break;
    }
    // NoLoopFilter ignores the base and always skips the loop filter.
    return {AVDISCARD_NONREF, AVDISCARD_ALL};
}

void DecodeEconomy::apply(AVCodecContext* decoder, int waiting, std::uint64_t dropped, std::int64_t nowMs)
{
    observe(waiting, dropped, nowMs);
    const Discards d = discards();
    decoder->skip_frame = d.frames;
    decoder->skip_loop_filter = d.loopFilter;
}

} // namespace tv::media
