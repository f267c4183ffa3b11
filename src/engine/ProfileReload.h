#pragma once
// What a reload of the running profile (SIGHUP) does with the profile as it
// is now on disk: what the designer's save changes in a running wall (the
// rotation's interval and mode, the sources and their titles, the title
// style) is taken at the next rotation; anything else (the picture, the
// wall, the players, the output, the monitoring) needs a new run, which the
// runner starts in place. Pure; any thread.

#include "common/TMemIniFile.h"

namespace tv {

enum class ReloadAction {
    Refresh,  // the running wall takes the new values (TDM::RefreshSettings)
    Restart,  // a new run of the new profile
};

// `running`: the image the run started with (empty when no run is going).
ReloadAction decideReload(const TMemIniFile& running, const TMemIniFile& next);

} // namespace tv
