/*
 * Turns one status-block reading into a cell state. For pictures and for sound it keeps the moment
 * flow began, so each duration counts from the later of that moment and the last break.
 */
#include "monitor/CellJudge.h"

#include <algorithm>

namespace tv {

CellState CellJudge::judge(const PlayerStatusBlock::Reading& r, std::int64_t now, const MonitorSettings& s)
{
    using Source = PlayerStatusBlock::SourceState;
    // A zero time stamp means never. With a last picture at 10 000 and now at 12 500, the gap is 2
    // 500 > 2 000, so there are no pictures.
    const bool pictures = r.lastPictureMs > 0 && now - r.lastPictureMs <= kNoPictureMs;
    const bool sound = r.lastSoundMs > 0 && now - r.lastSoundMs <= kNoSoundMs;
    // The since-times are updated before any early return, so a no-signal verdict still resets
    // them.
    if (!pictures)
        picturesSince_ = 0;
    else if (picturesSince_ == 0)
        picturesSince_ = now;
    if (!sound)
        soundSince_ = 0;
    else if (soundSince_ == 0)
        soundSince_ = now;

    if (!pictures || r.state == Source::OpenFailed)
        return CellState::NoSignal;
    const auto lasted = [&](std::int64_t lastBreak, std::int64_t since, std::int32_t seconds) {
        // With last light at 5 000, pictures since 8 000, now 13 000 and blackSeconds 5: 13 000 −
        // 8 000 = 5 000 ≥ 5 000, so the cell is black.
        return now - std::max(lastBreak, since) >= std::int64_t{seconds} * 1000;
    };
    if (lasted(r.lastLightMs, picturesSince_, s.blackSeconds))
        return CellState::Black;
    if (lasted(r.lastChangeMs, picturesSince_, s.freezeSeconds))
        return CellState::Frozen;
    if (sound && lasted(r.lastLoudMs, soundSince_, s.silenceSeconds))
        return CellState::Silent;
    return CellState::Live;
}

} // namespace tv
