#include "engine/ProfileReload.h"

#include "common/ProfileSettings.h"

namespace tv {

ReloadAction decideReload(const TMemIniFile& running, const TMemIniFile& next)
{
    if (running.FileName().empty())
        return ReloadAction::Restart;
    const ProfileSettings before = readProfile(running);
    ProfileSettings after = readProfile(next);
    // What the rotation reads each time it moves a source.
    after.changeInterval = before.changeInterval;
    after.changeMode = before.changeMode;
    after.sourcesCount = before.sourcesCount;
    after.title = before.title;
    return after == before ? ReloadAction::Refresh : ReloadAction::Restart;
}

} // namespace tv
