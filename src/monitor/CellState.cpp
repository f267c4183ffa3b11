/*
 * Gives each CellState its two spellings: the upper-case label for the wall and the event log, and
 * the lower-case key for the metrics and status pages. A value outside the enumeration gets "?" or
 * "unknown".
 */
#include "monitor/CellState.h"

namespace tv {

const char* cellStateText(CellState state)
{
    switch (state) {
    case CellState::Live: return "LIVE";
    case CellState::NoSignal: return "NO SIGNAL";
    case CellState::Frozen: return "FROZEN";
    case CellState::Black: return "BLACK";
    case CellState::Silent: return "SILENT";
    }
    return "?";
}

const char* cellStateKey(CellState state)
{
    switch (state) {
    case CellState::Live: return "live";
    case CellState::NoSignal: return "no_signal";
    case CellState::Frozen: return "frozen";
    case CellState::Black: return "black";
    case CellState::Silent: return "silent";
    }
    return "unknown";
}

} // namespace tv
