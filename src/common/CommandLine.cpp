/*
 * Builds the version line from the build's version and tells option arguments apart from file
 * names, numbers and a lone "-".
 */
#include "common/CommandLine.h"

#ifndef TILVARON_VERSION
#define TILVARON_VERSION "0.0.0"
#endif

namespace tv {

std::string_view buildVersion() { return TILVARON_VERSION; }

std::string versionText(std::string_view program)
{
    return std::string(program) + " (Tilvaron) " + std::string(buildVersion()) + "\n";
}

bool isOptionArgument(std::string_view argument)
{
    return argument.size() > 1 && argument[0] == '-' && !(argument[1] >= '0' && argument[1] <= '9');
}

} // namespace tv
