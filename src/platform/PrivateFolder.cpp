/*
 * Names, checks and opens the per-user private folder. openAt() creates the folder with kMode when
 * missing and opens it without following links. It refuses the folder unless its owner is the
 * effective user and its permission bits are exactly kMode; each refusal closes the descriptor and
 * returns a text naming the folder and what to do. path() and pathOf() only build strings.
 */
#include "platform/PrivateFolder.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform {

namespace {

std::string octal(unsigned mode)
{
    char text[8];
    // Keeps the permission and special bits: 0700 prints as "0700", and 02700 (setgid added) as
    // "2700".
    std::snprintf(text, sizeof text, "%04o", mode & 07777u);
    return text;
}

} // namespace

std::string PrivateFolder::path()
{
    return std::string(kParent) + "/" + kPrefix + std::to_string(geteuid());
}

std::string PrivateFolder::pathOf(const std::string& name) { return path() + "/" + name; }

bool PrivateFolder::validName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

Result<int> PrivateFolder::open() { return openAt(path()); }

Result<int> PrivateFolder::openAt(const std::string& folder)
{
    const std::string what = "The private folder " + folder;
    // EEXIST is accepted because an existing folder is checked below like a new one.
    if (::mkdir(folder.c_str(), kMode) != 0 && errno != EEXIST)
        return fail(what + " cannot be made: " + systemErrorText(errno));
    // O_NOFOLLOW: a link at the folder's place is refused, never followed.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ELOOP || e == ENOTDIR)
            return fail(what + " is not a folder (a link or a file is in its place); remove it and start again");
        return fail(what + " cannot be opened: " + systemErrorText(e));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        return fail(what + " cannot be checked: " + systemErrorText(e));
    }
    std::string wrong;
    // Ownership is checked first, so a foreign folder is reported by its owner even when its mode
    // is wrong as well.
    if (st.st_uid != geteuid())
        wrong = "belongs to user " + std::to_string(st.st_uid) + ", not to this user (" + std::to_string(geteuid()) + ")";
    else if ((st.st_mode & 07777u) != kMode)
        wrong = "has mode " + octal(st.st_mode) + ", not " + octal(kMode);
    if (!wrong.empty()) {
        ::close(fd);
        return fail(what + " " + wrong + ": it is not private, so nothing is shared through it; remove it and start again");
    }
    return fd;
}

} // namespace tv::platform
