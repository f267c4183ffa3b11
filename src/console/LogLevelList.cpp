/*
 * Holds the nine level names in one static list and maps a text, or a stored integer, to a list
 * position, or to kNoPosition when nothing matches.
 */
#include "console/LogLevelList.h"

namespace tv {

const QStringList& LogLevelList::items()
{
    // A function-local static: it is built once, on the first call.
    static const QStringList list{QStringLiteral("Quiet"),   QStringLiteral("Panic"), QStringLiteral("Fatal"),
                                  QStringLiteral("Error"),   QStringLiteral("Warning"), QStringLiteral("Info"),
                                  QStringLiteral("Verbose"), QStringLiteral("Debug"), QStringLiteral("Trace")};
    return list;
}

int LogLevelList::positionOf(const QString& text)
{
    const QStringList& list = items();
    for (int i = 0; i < list.size(); ++i)
        if (list[i].compare(text, Qt::CaseInsensitive) == 0)
            return i;
    return kNoPosition;
}

int LogLevelList::validPosition(int stored)
{
    // Stored 8 is kept (Trace); 9 and -1 both give kNoPosition.
    return stored >= 0 && stored < items().size() ? stored : kNoPosition;
}

} // namespace tv
