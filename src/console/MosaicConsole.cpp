/*
 * Wraps a ConsoleEngine reference and the work folder, and answers the window's start questions
 * from the engine's state plus two flags. startedOnce_ decides the Start caption, and FirstTime
 * allows the one automatic start.
 */
#include "console/MosaicConsole.h"

#include "common/ProfileSettings.h"
#include "console/ConsoleEngine.h"

namespace tv {

MosaicConsole::MosaicConsole(ConsoleEngine& engine, std::string workFolder)
    : engine_(engine), workFolder_(std::move(workFolder))
{
}

std::string MosaicConsole::profilePath(const QString& name) const
{
    return profileFileName(workFolder_, name.toStdString());
}

// An exact std::string comparison, so "News" and "news" are different profiles here.
bool MosaicConsole::isRunning(const QString& name) const { return name.toStdString() == engine_.profile(); }

bool MosaicConsole::runsNow(const QString& name) const { return engine_.started() && isRunning(name); }

std::optional<QString> MosaicConsole::StartProfile(const std::optional<QString>& selected)
{
    // Set before the selection check, so even a call without a profile turns the caption to
    // ReStart.
    startedOnce_ = true;
    if (!selected)
        return std::nullopt;
    if (engine_.init(profilePath(*selected)))
        return QString::fromLatin1(kOutputPrefix) + QString::fromStdString(engine_.outputUrl());
    return QString::fromStdString(engine_.startError());
}

MosaicConsole::StartAction MosaicConsole::startAction() const
{
    return engine_.started() ? StartAction::Restart : StartAction::StartHere;
}

QString MosaicConsole::startCaption() const
{
    return QString::fromLatin1(startedOnce_ ? kReStartCaption : kStartCaption);
}

bool MosaicConsole::takeAutoStart(bool startEnabled, bool autoStartChecked)
{
    // Any failed condition leaves FirstTime as it was, so a later tick can still start. Only a
    // start that is due clears the flag, which makes it happen at most once per arming.
    if (!startEnabled || !FirstTime || !autoStartChecked || engine_.started())
        return false;
    FirstTime = false;
    return true;
}

} // namespace tv
