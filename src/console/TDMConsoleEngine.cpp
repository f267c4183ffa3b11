/*
 * Forwards each ConsoleEngine call to the referenced TDM's fields and methods. changeNow calls the
 * engine's changer-timer handler directly, and preview switches the encoder's PreviewVideo flag on
 * before handing out the tap.
 */
#include "console/TDMConsoleEngine.h"

#include "engine/TDM.h"

namespace tv {

bool TDMConsoleEngine::started() const { return dm_.Started; }

bool TDMConsoleEngine::init(const std::string& path) { return dm_.Init(path, kDisplayName); }

std::string TDMConsoleEngine::outputUrl() const { return dm_.OutPutURL; }

std::string TDMConsoleEngine::startError() const
{
    // The engine's own error comes first; when it is empty, the encoder's message is used, and
    // that may be empty too.
    return dm_.LastError().empty() ? dm_.FFEncoder.LastErrMsg() : dm_.LastError();
}

std::string TDMConsoleEngine::profile() const { return dm_.Profile; }

EngineBridge& TDMConsoleEngine::bridge() { return dm_.Bridge(); }

void TDMConsoleEngine::setAutoStart(bool on) { dm_.AutoStart = on; }

void TDMConsoleEngine::setRunEnded(std::function<void(const RunEnd& end)> handler)
{
    dm_.OnRunEnded = std::move(handler);
}

void TDMConsoleEngine::setControlEvent(std::function<void(const std::string& text)> handler)
{
    dm_.OnControlEvent = std::move(handler);
}

void TDMConsoleEngine::restart() { dm_.ReRunMosaic(); }

void TDMConsoleEngine::changeNow() { dm_.TChangerTimer(); }

void TDMConsoleEngine::end(int exitCode, const std::string& reason) { dm_.EndRun(exitCode, reason); }

media::PreviewTap& TDMConsoleEngine::preview()
{
    // The flag is set on every call and nothing here clears it, so once the tap has been asked
    // for, the encoder's preview stays on.
    dm_.FFEncoder.PreviewVideo = true;
    return dm_.FFEncoder.Preview();
}

} // namespace tv
