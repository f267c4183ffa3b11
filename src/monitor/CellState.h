#pragma once
// CellState: what a cell of the wall shows, as the alarms, the event log,
// the status endpoint and the console name it. Names only; any thread.

#include <cstdint>

namespace tv {

enum class CellState : std::uint8_t { Live, NoSignal, Frozen, Black, Silent };

inline constexpr int kCellStateCount = 5;

// As the wall and the event log write it: "LIVE", "NO SIGNAL", "FROZEN", ...
const char* cellStateText(CellState state);
// As /metrics and /status write it: "live", "no_signal", "frozen", ...
const char* cellStateKey(CellState state);

} // namespace tv
