/*
 * Builds the profiles folder's path from the work folder and lists it with POSIX opendir and
 * readdir. It keeps regular files and turns each file name into a profile name with profileName.
 */
#include "console/ProfileFolder.h"

#include "common/ProfileSettings.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace tv {

std::string profilesFolder(std::string_view workFolder)
{
    std::string folder(workFolder);
    // A slash is added only when missing, so "work" and "work/" give the same path. An empty work
    // folder leaves the folder name relative to the current directory.
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    return folder + std::string(profile::kProfilesFolder);
}

Result<std::vector<std::string>> listProfiles(const std::string& folder)
{
    const std::string path = folder.empty() ? std::string(".") : folder;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return fail("The profiles folder " + path + " cannot be listed: " + std::strerror(errno));
    std::vector<std::string> names;
    std::string base = path;
    // The path is never empty here, because an empty folder became ".", so back() is valid.
    if (base.back() != '/')
        base += '/';
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        // Files only (a link to a file counts); folders are not profiles.
        struct stat st {};
        // stat follows links, so a link to a file is kept, while a broken link or any stat failure
        // skips the entry.
        if (::stat((base + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        names.push_back(profileName(name));
    }
    ::closedir(dir);
    return names;
}

} // namespace tv
