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
    if (name.toUtf8().size() > kMaxProfileNameBytes)
        return QStringLiteral("A profile name can be at most %1 bytes long.").arg(kMaxProfileNameBytes);
    return std::nullopt;
}

QString startedAtLine(const QDateTime& now)
{
    return QStringLiteral("Started at : ") + now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QPoint exitBoxTopLeft(const QRect& frame)
{
    return QPoint(frame.left() + frame.width() / 3, frame.top() + frame.height() / 3);
}

} // namespace tv
