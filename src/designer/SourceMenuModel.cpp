/*
 * Builds the matrix's source menu entries from the profile image and picks the entry to mark for a
 * cell. Entry k carries tag k, so a pinned source number can be used directly as an entry
 * position.
 */
#include "designer/SourceMenuModel.h"

#include "designer/DesignerKeys.h"

#include "common/NumberText.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerEngine.h"
#include "designer/DesignerLimits.h"

#include <algorithm>

namespace tv {

std::vector<SourceMenuEntry> sourceMenuEntries(const TMemIniFile& image)
{
    std::vector<SourceMenuEntry> entries{{"Automatic", 0}};
    // Clamped to kMaxDesignerSources. For example, a SourcesCount of 3 gives "Automatic" plus
    // entries 1, 2 and 3.
    const int count = std::min(shownNumber(image, profile::key::SourcesCount), kMaxDesignerSources);
    for (int k = 1; k <= count; ++k) {
        std::string title = shownText(image, profile::key::SourceTitle, profile::sourceSection(k));
        if (title.empty())
            title = integerText(k);
        entries.push_back({std::move(title), k});
    }
    return entries;
}

int markedSourceEntry(int cellNumber, const DesignerEngine& engine, int entries)
{
    // Cell number 0, or a number above the running players, marks nothing.
    if (cellNumber < 1 || cellNumber > engine.runningPlayers())
        return -1;
    const int source = engine.pinnedSource(cellNumber - 1);
    // Because tag k sits at position k, the pinned source is already the entry position; 0 marks
    // "Automatic".
    return source >= 0 && source < entries ? source : -1;
}

} // namespace tv
