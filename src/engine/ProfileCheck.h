#pragma once
// The profile check (tilvaron-run --check, and the warnings of every start):
// the profile read as a start reads it, and every place where what is
// written is not what the key table says a key takes. Each finding names
// its section and key: an unknown section or key (with the nearest known
// name), a value that is not of its key's type (a number with a unit, a flag
// that is not 0 or 1, a colour, a URL, the encoder options, an address), a
// number out of its range, a player whose cells leave the wall or whose
// picture would be empty, a numbered section that is missing; and, as
// warnings only, players drawn over one another. The checks of a start
// (MosaicPlan::check) come last, so a profile the check passes also starts.
//
// Pure apart from asking the media libraries whether an encoder or a
// container exists; any thread.

#include "common/TMemIniFile.h"

#include <string>
#include <vector>

namespace tv {

struct ProfileFinding {
    enum class Severity { Error, Warning };
    Severity severity = Severity::Error;
    std::string text;   // "[Output] Colums: unknown key, did you mean Columns?"
};

// `instanceName` counts for the channel names' length ("" when none).
std::vector<ProfileFinding> checkProfile(const TMemIniFile& ini, const std::string& instanceName);

bool hasErrors(const std::vector<ProfileFinding>& findings);

// The known name nearest to `name` (letter case ignored), or "" when none is
// near enough to be a typing error.
std::string nearestName(const std::string& name, const std::vector<std::string>& known);

} // namespace tv
