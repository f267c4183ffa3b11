#pragma once
// TDMDesignerEngine: the designer's view of the mosaic engine TDM, through
// its public operations only (Players, AssignSourceToPlayer, PlayerInSlot,
// RefreshSettings, TChangerTimer). It holds a reference; the engine outlives
// the designer. GUI thread.

#include "designer/DesignerEngine.h"

namespace tv {

class TDM;

class TDMDesignerEngine final : public DesignerEngine {
public:
    explicit TDMDesignerEngine(TDM& dm) : dm_(dm) {}

    int runningPlayers() const override;
    int pinnedSource(int slot) const override;
    void assignSource(int slot, int source) override;
    void refreshSettings() override;
    void changeNow() override;

private:
    TDM& dm_;
};

} // namespace tv
