#pragma once
// The few bounds the designer puts on what the operator types, so that a
// typing error cannot make the window build millions of cells, rows or menu
// entries on the GUI thread. Constants only.

#include "common/ProfileSettings.h"

namespace tv {

// Wall columns and rows the matrix shows at most.
inline constexpr int kMaxWallSide = 256;
// Player sections the designer erases on save and before an automatic
// layout: Player1 to Player100.
inline constexpr int kErasablePlayers = 100;
// Players the designer marks from a profile; the engine refuses more.
inline constexpr int kMaxDesignerPlayers = profile::kMaxPlayersCount;
// Sources the count box, the sources grid and the source menu go up to.
inline constexpr int kMaxDesignerSources = 9999;

} // namespace tv
