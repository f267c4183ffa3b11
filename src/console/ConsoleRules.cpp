/*
 * Checks instance names character by character against ASCII letters, digits and underscore, and
 * checks new profile names against path and length limits. Profile names are ordered naturally by
 * walking both names in runs of digits or non-digits. The remaining functions format the start
 * line and place the Exit box.
 */
#include "console/ConsoleRules.h"

#include "common/ProfileSettings.h"

#include <QByteArray>

namespace tv {

namespace {

// The longest file name the folder takes, less ".ini".
constexpr qsizetype kMaxProfileNameBytes = 255 - static_cast<qsizetype>(profile::kProfileExtension.size());

bool isNameCharacter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

bool isValidInstanceName(std::string_view name)
{
    // An empty name has no character to refuse, so it passes.
    for (char c : name)
        if (!isNameCharacter(c))
            return false;
    return true;
}

std::string instanceNameError(std::string_view name)
{
    return "the instance name \"" + std::string(name) +
           "\" may hold only letters, digits and underscores (A-Z, a-z, 0-9, _)";
}

std::optional<QString> newProfileNameError(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("A profile needs a name.");
    if (name.contains(QLatin1Char('/')))
        return QStringLiteral("A profile name cannot contain \"/\".");
    if (name.startsWith(QLatin1Char('.')))
        return QStringLiteral("A profile name cannot start with \".\".");
    if (name.contains(QChar(0)))
        return QStringLiteral("A profile name cannot contain a null character.");
    // The limit counts UTF-8 bytes, not characters: a name of 100 two-byte characters counts as
    // 200.
    if (name.toUtf8().size() > kMaxProfileNameBytes)
        return QStringLiteral("A profile name can be at most %1 bytes long.").arg(kMaxProfileNameBytes);
    return std::nullopt;
}

namespace {

// The run of digits, or of other characters, that starts at `at`.
QStringView runAt(const QString& text, qsizetype at)
{
    // The caller must keep `at` inside the text; the run is always at least one character long.
    const bool digits = text[at].isDigit();
    qsizetype end = at + 1;
    while (end < text.size() && text[end].isDigit() == digits)
        ++end;
    return QStringView(text).mid(at, end - at);
}

// Two runs of digits by their number, however long.
int compareNumbers(QStringView a, QStringView b)
{
    // Leading zeros go but one digit stays, so "000" becomes "0". A longer run is then the larger
    // number: "007" against "12" becomes "7" against "12", length 1 < 2, giving -1.
    while (a.size() > 1 && a.front() == QLatin1Char('0'))
        a = a.mid(1);
    while (b.size() > 1 && b.front() == QLatin1Char('0'))
        b = b.mid(1);
    if (a.size() != b.size())
        return a.size() < b.size() ? -1 : 1;
    return a.compare(b);
}

} // namespace

bool profileNameLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const QStringView ra = runAt(a, i), rb = runAt(b, j);
        // If only one of the two runs is digits, the pair is compared as text with letter case
        // ignored.
        const bool numbers = ra.front().isDigit() && rb.front().isDigit();
        const int c = numbers ? compareNumbers(ra, rb) : ra.compare(rb, Qt::CaseInsensitive);
        if (c != 0)
            return c < 0;
        i += ra.size();
        j += rb.size();
    }
    // One name ran out while the other still has runs left; the one that ran out sorts first, so
    // "news" comes before "news2".
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();   // the shorter name first
    // Names equal run by run, such as "News01" and "news1", fall back to plain text order, so
    // distinct names never compare equal.
    return a < b;
}

QString startedAtLine(const QDateTime& now)
{
    return QStringLiteral("Started at : ") + now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QPoint exitBoxTopLeft(const QRect& frame)
{
    // A frame at (100, 50) sized 640 x 480 gives (100 + 213, 50 + 160) = (313, 210).
    return QPoint(frame.left() + frame.width() / 3, frame.top() + frame.height() / 3);
}

} // namespace tv
