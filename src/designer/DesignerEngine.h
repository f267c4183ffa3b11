#pragma once
// DesignerEngine: what the designer asks of the mosaic engine. The designer
// never reads the engine's profile image; it saves its own file and asks
// for a refresh, starts a source change and pins sources to players.
// TDMDesignerEngine is the implementation over the engine; tests give their
// own. Every call comes from the GUI thread.

namespace tv {

class DesignerEngine {
public:
    virtual ~DesignerEngine() = default;

    // Players of the running profile; 0 when no profile runs.
    virtual int runningPlayers() const = 0;
    // The source the player shown at `slot` (a wall position counted from 0)
    // is pinned to: 0 for automatic rotation, k for source k; -1 when no
    // running player is there.
    virtual int pinnedSource(int slot) const = 0;
    // Pins source `source` to the player at `slot` (0: rotate again).
    virtual void assignSource(int slot, int source) = 0;
    // The saved profile file changed: the running profile reloads it.
    virtual void refreshSettings() = 0;
    // "Change Now": one step of the source rotation at once.
    virtual void changeNow() = 0;
};

} // namespace tv
