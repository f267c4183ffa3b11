/*
 * Takes and gives up the single-instance lock for a title. acquire() opens the private folder,
 * opens or creates "instance.<title>" relative to that folder's descriptor, takes a non-blocking
 * exclusive flock, then checks that the locked file is still the one the name points to. release()
 * unlinks the name before closing, so a waiter that locked the old file sees an inode mismatch and
 * retries on a fresh file. The held descriptor and its path stay in fd_ and path_ until release()
 * or the destructor.
 */
#include "platform/InstanceLock.h"

#include "platform/PrivateFolder.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv::platform {

std::string InstanceLock::address(const std::string& title)
{
    return PrivateFolder::pathOf(kFilePrefix + title);
}

InstanceLock::~InstanceLock() { release(); }

Result<bool> InstanceLock::acquire(const std::string& title)
{
    // A second acquire() by the holder succeeds without touching the file again.
    if (fd_ >= 0)
        return true;
    const std::string file = kFilePrefix + title;
    if (!PrivateFolder::validName(file))
        return fail("The instance name \"" + title + "\" cannot name a lock");
    auto folder = PrivateFolder::open();
    if (!folder)
        return fail(folder.error());
    const int dir = folder.value();
    // This text is returned only when all eight attempts end in a retry, for example when the name
    // keeps changing underneath.
    Result<bool> result = fail(systemErrorText(EAGAIN));
    // The holder removes the file as it lets go: a lock taken on a file that
    // lost its name meanwhile is no lock, and is tried again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = openat(dir, file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == ELOOP || errno == ENXIO || errno == EISDIR) {
                // Not a lock file (only our user can have put it there).
                unlinkat(dir, file.c_str(), errno == EISDIR ? AT_REMOVEDIR : 0);
                continue;
            }
            result = fail(systemErrorText(errno));
            break;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int e = errno;
            ::close(fd);
            // EWOULDBLOCK means another process holds the lock: a plain false, not an error.
            result = e == EWOULDBLOCK ? Result<bool>(false) : Result<bool>(fail(systemErrorText(e)));
            break;
        }
        struct stat own {}, named {};
        if (fstat(fd, &own) == 0 && fstatat(dir, file.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0
            && own.st_ino == named.st_ino && own.st_dev == named.st_dev && S_ISREG(own.st_mode)) {
            fd_ = fd;
            path_ = address(title);
            result = true;
            break;
        }
        ::close(fd);
        if (S_ISREG(own.st_mode) == false)
            unlinkat(dir, file.c_str(), 0);
    }
    ::close(dir);
    return result;
}

void InstanceLock::release()
{
    if (fd_ >= 0) {
        ::unlink(path_.c_str());
        ::close(fd_);
        fd_ = -1;
    }
}

} // namespace tv::platform
