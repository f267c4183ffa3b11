#pragma once
// CellJudge: decides the state of one player's cell from what its status
// block says and the engine's clock. In order of precedence:
//
//   no signal  no picture ever, no new picture for kNoPictureMs, or the
//              source's last open failed (a source that ends and is opened
//              again in time stays live)
//   black      pictures come, all near black for BlackSeconds
//   frozen     pictures come, all alike for FreezeSeconds
//   silent     sound is decoded and has stayed at or below -60 dBFS for
//              SilenceSeconds (only where sound is decoded)
//   live       anything else
//
// Durations count from the later of the last picture (or sound) that broke
// the condition and the moment pictures (or sound) came back, so a cell that
// had no signal does not turn frozen the moment pictures return.
//
// One object per player, kept by the engine's monitor on the main thread.

#include "channels/PlayerStatusBlock.h"
#include "common/ProfileSettings.h"
#include "monitor/CellState.h"

#include <cstdint>

namespace tv {

class CellJudge {
public:
    static constexpr std::int64_t kNoPictureMs = 2000;
    // Sound that has not come for this long is no longer decoded.
    static constexpr std::int64_t kNoSoundMs = 2000;

    CellState judge(const PlayerStatusBlock::Reading& r, std::int64_t nowMs, const MonitorSettings& s);

    bool soundFlowing() const { return soundSince_ != 0; }
    bool picturesFlowing() const { return picturesSince_ != 0; }

private:
    std::int64_t picturesSince_ = 0;   // pictures come since (0: they do not)
    std::int64_t soundSince_ = 0;      // sound comes since (0: it does not)
};

} // namespace tv
