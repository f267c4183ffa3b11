#include "console/LogViewTrim.h"

#include <algorithm>

namespace tv {

LogViewTrim::Change LogViewTrim::appendLine(const QString& line)
{
    ++lines_;
    return Change{0, QStringList{line}};
}

LogViewTrim::Change LogViewTrim::appendLoggerLines(const QStringList& lines)
{
    Change change;
    const int incoming = static_cast<int>(lines.size());
    if (incoming == 0)
        return change;
    const int total = lines_ + incoming;
    const int excess = std::max(0, total - kMaxLines);
    // The view's own lines go first, then (if still too many) the oldest
    // incoming ones, which are simply not appended.
    change.removeFromTop = std::min(excess, lines_);
    const int skipIncoming = excess - change.removeFromTop;
    change.append = lines.mid(skipIncoming);
    lines_ = total - excess;
    return change;
}

} // namespace tv
