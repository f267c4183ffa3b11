#include "console/TDMConsoleEngine.h"

#include "engine/TDM.h"

namespace tv {

bool TDMConsoleEngine::started() const { return dm_.Started; }

bool TDMConsoleEngine::init(const std::string& path) { return dm_.Init(path, kDisplayName); }

std::string TDMConsoleEngine::outputUrl() const { return dm_.OutPutURL; }

std::string TDMConsoleEngine::startError() const
{
    return dm_.LastError().empty() ? dm_.FFEncoder.LastErrMsg() : dm_.LastError();
}

std::string TDMConsoleEngine::profile() const { return dm_.Profile; }

} // namespace tv
