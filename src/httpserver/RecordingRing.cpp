/*
 * Writes the recorded stream into a ring of numbered files in one folder, guarded by an exclusive
 * flock on the folder's lock file. open() restarts at file 0. write() rotates to the next file
 * before a file would reach sizeLimit, and it never reports errors to the caller. A failure goes
 * through fail(), which logs once per file index, closes the file, enters the Failed state and
 * schedules a retry. A later write() then calls retryIfDue(), which reopens through startFile().
 * close() drops both the file and the lock.
 */
#include "httpserver/RecordingRing.h"

#include "common/LogEvent.h"
#include "platform/InstallLayout.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tv {

namespace {
constexpr const char* kRecordingExtension = ".mpg";
constexpr const char* kLockFileName = "ring.lock";
} // namespace

RecordingRingOptions RecordingRing::defaultOptions(const std::string& instance)
{
    RecordingRingOptions options;
    options.folder = platform::InstallLayout::current().recordingFolder();
    if (!instance.empty())
        options.folder += instance + "/";
    return options;
}

RecordingRing::RecordingRing(RecordingRingOptions options) : options_(std::move(options))
{
    // The path is normalized so that fileName() can append directly: a folder of "rec" yields
    // "rec/0.mpg".
    if (!options_.folder.empty() && options_.folder.back() != '/')
        options_.folder += '/';
}

RecordingRing::~RecordingRing()
{
    close();
}

bool RecordingRing::holdLock()
{
    if (lockFd_ >= 0)
        return true;
    const std::string lockFile = options_.folder + kLockFileName;
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // LOCK_NB makes a second engine fail at once with EWOULDBLOCK instead of blocking the
    // recording thread.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // errno is preserved across close(), because startFile() reads it to choose the message.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    lockFd_ = fd;
    return true;
}

void RecordingRing::releaseLock()
{
    if (lockFd_ >= 0)
        ::close(lockFd_); // the lock goes with the descriptor
    lockFd_ = -1;
}

std::string RecordingRing::fileName(int index) const
{
    return options_.folder + std::to_string(index) + kRecordingExtension;
}

bool RecordingRing::open()
{
    // close() also releases the lock. holdLock() in startFile() takes it again.
    close();
    loggedFailure_.reset();
    return startFile(0);
}

bool RecordingRing::startFile(int index)
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    fileIndex_ = index;
    currentFile_ = fileName(index);
    size_ = 0;
    position_ = 0;

    std::error_code ec;
    // A failure here is not fatal on its own. ec only picks the message if the lock file cannot be
    // opened afterwards.
    std::filesystem::create_directories(options_.folder, ec);
    // Two engines must never write one ring: the second would empty the
    // first one's file under it.
    if (!holdLock()) {
        // A lock held by another process shows up as EWOULDBLOCK and is reported as EBUSY. The
        // folder error takes precedence only when the cause is not EBUSY.
        const int code = errno == EWOULDBLOCK ? EBUSY : errno;
        fail(code == EBUSY ? "belongs to a ring in use by another running engine"
             : ec          ? "cannot be created (its folder cannot be made)"
                           : "cannot be created (the ring's lock file cannot be opened)",
             ec && code != EBUSY ? ec.value() : code);
        // Overrides fail()'s choice of the next file, so that a file that could not be created is
        // the one retried.
        retryIndex_ = index;
        return false;
    }
    // A reader may still hold the old file open; it keeps what it has.
    ::unlink(currentFile_.c_str());
    fd_ = ::open(currentFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        fail("cannot be created", errno);
        retryIndex_ = index;
        return false;
    }
    state_ = State::Recording;
    return true;
}

void RecordingRing::fail(const std::string& what, int code)
{
    // Each index is logged once until a successful write clears the bits, so a disk that stays
    // full logs at most kRingFiles lines.
    if (!loggedFailure_.test(static_cast<std::size_t>(fileIndex_))) {
        loggedFailure_.set(static_cast<std::size_t>(fileIndex_));
        ++failuresLogged_;
        WriteEventLog("Recording file " + currentFile_ + " " + what + ": " + std::strerror(code), kEventLogError);
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Failed;
    // After a write failure the retry moves on to the next file, wrapping from index 4 back to 0.
    retryIndex_ = (fileIndex_ + 1) % kRingFiles;
    retryAt_ = std::chrono::steady_clock::now() + options_.retryPause;
}

void RecordingRing::retryIfDue()
{
    if (std::chrono::steady_clock::now() < retryAt_)
        return;
    if (!startFile(retryIndex_))
        retryAt_ = std::chrono::steady_clock::now() + options_.retryPause;
}

void RecordingRing::write(const std::uint8_t* data, std::size_t count)
{
    if (state_ == State::Closed || count == 0)
        return;
    if (state_ == State::Failed) {
        retryIfDue();
        if (state_ != State::Recording)
            return;
    }
    // Rotation happens before the write. With a limit of 1000, a size of 900 and a count of 100,
    // 900 + 100 >= 1000, so the bytes go into a fresh next file and no file ever reaches the
    // limit.
    if (size_ + count >= options_.sizeLimit) {
        if (!startFile((fileIndex_ + 1) % kRingFiles))
            return;
    }

    std::size_t done = 0;
    // Loops over short writes. A write that returns 0 is treated as ENOSPC so that the loop cannot
    // spin.
    while (done < count) {
        const ssize_t n = ::write(fd_, data + done, count - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            fail("cannot be written", n < 0 ? errno : ENOSPC);
            return;
        }
        done += static_cast<std::size_t>(n);
    }
    // A successful write re-arms logging, so the next failure of any file is logged again.
    if (loggedFailure_.any())
        loggedFailure_.reset();
    position_ += count;
    // size_ tracks the furthest byte written, because seek() can move position_ backwards.
    if (position_ > size_)
        size_ = position_;

    ++flushCounter_;
    if (flushCounter_ > kFlushCounterLimit) {
        flushCounter_ = 0;
        // Start writing the data out without waiting for the disk: the main
        // thread (and with it the encoder) must not stall on it.
        ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
        // A file whose folder was removed goes on taking bytes that nobody
        // can ever read: move on to a file that exists.
        struct stat st{};
        // A link count of 0 means the open file was unlinked along with its folder.
        if (::fstat(fd_, &st) == 0 && st.st_nlink == 0) {
            fail("was removed", ENOENT);
            // Retries at the next write instead of after the pause, because the cause is known and
            // a new file may succeed at once.
            retryAt_ = std::chrono::steady_clock::now();
        }
    }
    ++flushCounter_;
}

std::int64_t RecordingRing::seek(std::int64_t offset, int origin)
{
    if (fd_ < 0 || (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END))
        return -1;
    const off_t at = ::lseek(fd_, offset, origin);
    if (at < 0)
        return -1;
    // Later writes grow size_ from this position.
    position_ = static_cast<std::uint64_t>(at);
    return at;
}

void RecordingRing::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    state_ = State::Closed;
    releaseLock();
}

} // namespace tv
