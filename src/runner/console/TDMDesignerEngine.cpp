/*
 * Adapts the TDM engine to the designer's interface: players count only while the engine is
 * started, and changes go straight to TDM's own calls.
 */
#include "runner/console/TDMDesignerEngine.h"

#include "engine/TDM.h"

namespace tv {

int TDMDesignerEngine::runningPlayers() const
{
    return dm_.Started ? static_cast<int>(dm_.Players.size()) : 0;
}

int TDMDesignerEngine::pinnedSource(int slot) const
{
    // A slot is first bounded by the running players, then the mapped player index is checked
    // again; either failing gives -1.
    if (slot < 0 || slot >= runningPlayers())
        return -1;
    const int player = dm_.PlayerInSlot(slot);
    if (player < 0 || player >= static_cast<int>(dm_.Players.size()))
        return -1;
    return dm_.Players[static_cast<size_t>(player)].AssignedSource;
}

void TDMDesignerEngine::assignSource(int slot, int source) { dm_.AssignSourceToPlayer(slot, source); }

void TDMDesignerEngine::refreshSettings() { dm_.RefreshSettings(); }

void TDMDesignerEngine::changeNow() { dm_.TChangerTimer(); }

} // namespace tv
