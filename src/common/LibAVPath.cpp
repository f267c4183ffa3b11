/*
 * Chooses the media library folder from a list of candidates. The chosen path is kept in one
 * function-local static string, which SetLibAVPath replaces and LibAVPath returns.
 */
#include "common/LibAVPath.h"

#include "platform/Paths.h"

#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace tv {
namespace {

constexpr std::string_view kLibAVFolder = "LibAV/";
constexpr std::string_view kLibAVVariable = "LibAV";
constexpr std::string_view kWindowsVariable = "WINDIR";
constexpr std::string_view kSystemLibAVFolder = "/System32/LIBAV/";

bool isFolder(const std::string& path)
{
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string& libAVPathStore()
{
    static std::string path;
    return path;
}

} // namespace

std::string GetLibAVPath(std::string_view programFolder, const EnvironmentLookup& env)
{
    std::vector<std::string> candidates;
    candidates.push_back(std::string(programFolder) + std::string(kLibAVFolder));
    // An unset variable gives the empty text, which isFolder refuses, so this candidate is then
    // passed over.
    candidates.push_back(env(kLibAVVariable.data()).value_or(""));
    candidates.push_back(env(kWindowsVariable.data()).value_or("") + std::string(kSystemLibAVFolder));

    // Drops the trailing slash, then everything back to the previous slash: "/opt/tv/bin/" gives
    // "/opt/tv/", while "bin/" leaves nothing and adds no candidate.
    std::string parent(programFolder);
    if (!parent.empty()) {
        parent.pop_back();
        while (!parent.empty() && parent.back() != '/')
            parent.pop_back();
    }
    if (!parent.empty())
        candidates.push_back(parent + std::string(kLibAVFolder));

    // When no candidate exists, the program folder's own "LibAV/" is used.
    std::string chosen = candidates.front();
    for (const std::string& c : candidates) {
        if (isFolder(c)) {
            chosen = c;
            break;
        }
    }
    return chosen + std::string(kLibAVPlatformFolder);
}

std::string GetLibAVPath()
{
    return GetLibAVPath(platform::programFolder(), [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        if (!v)
            return std::nullopt;
        return std::string(v);
    });
}

const std::string& LibAVPath() { return libAVPathStore(); }

void SetLibAVPath(std::string path) { libAVPathStore() = std::move(path); }

} // namespace tv
