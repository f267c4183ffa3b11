/*
 * Maps named blocks of shared memory kept as 0600 files in this user's private folder, and guards
 * against bus errors from a file cut short under a mapping. Every mapping from mapDescriptor is
 * listed in a fixed table of slots that a SIGBUS handler scans; a fault inside a listed range
 * swaps the range for zero pages and marks the slot, which intact() reports and renew() clears.
 * The open paths work relative to the folder's descriptor, never follow links, and check type,
 * owner and size before mapping.
 */
#include "platform/SharedMemory.h"

#include "platform/PrivateFolder.h"
#include "platform/SystemError.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace tv::platform {

namespace {

constexpr mode_t kObjectMode = 0600;

// The fault guard: every mapping of a block is listed here, so that the bus
// error of an access past the end of a file cut short is answered by zero
// pages in place of the file's, and the block is marked as faulted. Slots are
// written under slotLock and read, lock-free, by the signal handler.
struct GuardSlot {
    // Zero start marks a free slot; guard() stores start last, so a reader that sees it non-zero
    // also sees that slot's length and cleared flag.
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<bool> faulted{false};
};
constexpr int kGuardSlots = 1024;
GuardSlot guardSlots[kGuardSlots];
std::mutex slotLock;
// The SIGBUS action installed before ours, kept by installGuard() for faults outside every block.
struct sigaction previousBusAction {};

void onBusError(int sig, siginfo_t* info, void* context)
{
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    // A positive si_code means the kernel raised the fault from an access; a signal sent by a
    // process (si_code <= 0) skips the search.
    if (info->si_code > 0) {
        for (auto& slot : guardSlots) {
            const std::uintptr_t start = slot.start.load(std::memory_order_acquire);
            const std::size_t length = slot.length.load(std::memory_order_acquire);
            if (start == 0 || address < start || address >= start + length)
                continue;
            // MAP_FIXED replaces the whole block's pages in place with private zero pages, so the
            // faulting access, retried on return, reads zeros instead of faulting again.
            void* p = mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE,
                           MAP_FIXED | MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (p != MAP_FAILED) {
                slot.faulted.store(true, std::memory_order_release);
                return; // the access is made again, on zero pages
            }
            break;
        }
    }
    // Not a block of ours: what was there before.
    if ((previousBusAction.sa_flags & SA_SIGINFO) && previousBusAction.sa_sigaction) {
        previousBusAction.sa_sigaction(sig, info, context);
        return;
    }
    if (previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(sig);
        return;
    }
    // With the default action back, a kernel fault retried on return faults again and ends the
    // process; a sent signal must be raised anew to act.
    signal(sig, SIG_DFL);
    if (info->si_code <= 0)
        raise(sig);
}

void installGuard()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        // SA_ONSTACK uses an alternate signal stack when the thread has one; SA_RESTART resumes
        // interrupted system calls.
        action.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        sigaction(SIGBUS, &action, &previousBusAction);
    });
}

// A slot for a new mapping, or -1 when all are taken (the mapping then goes
// unguarded).
int guard(std::uint8_t* data, std::size_t size)
{
    installGuard();
    // The lock keeps two mappings from claiming the same free slot; the handler never takes it.
    std::lock_guard<std::mutex> lock(slotLock);
    for (int i = 0; i < kGuardSlots; ++i) {
        if (guardSlots[i].start.load(std::memory_order_relaxed) != 0)
            continue;
        guardSlots[i].faulted.store(false, std::memory_order_relaxed);
        guardSlots[i].length.store(size, std::memory_order_relaxed);
        guardSlots[i].start.store(reinterpret_cast<std::uintptr_t>(data), std::memory_order_release);
        return i;
    }
    return -1;
}

GuardSlot* slotOf(const std::uint8_t* data)
{
    if (!data)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    for (auto& slot : guardSlots)
        if (slot.start.load(std::memory_order_acquire) == start)
            return &slot;
    return nullptr;
}

void unguard(const std::uint8_t* data)
{
    std::lock_guard<std::mutex> lock(slotLock);
    if (GuardSlot* slot = slotOf(data))
        slot->start.store(0, std::memory_order_release);
}

struct Folder {
    int fd = -1;
    ~Folder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opens the private folder into f; an error text when it cannot be used.
Status openFolder(Folder& f, const std::string& fileName)
{
    // Only a plain name is taken, so the file stays inside the folder opened below.
    if (!PrivateFolder::validName(fileName))
        return fail("Shared memory name \"" + fileName + "\" is not a plain name");
    auto fd = PrivateFolder::open();
    if (!fd)
        return fail(fd.error());
    f.fd = fd.value();
    return {};
}

// Why a file is not a block of ours of at least size bytes, as the system's
// error text with the reason after it; empty when it is.
std::string notOurs(const std::string& path, std::size_t size, const struct stat& st)
{
    // Checked in this order and the first reason wins: a 4096-byte regular file of ours asked for
    // 8192 bytes gives the EINVAL text with both sizes.
    if (!S_ISREG(st.st_mode))
        return systemErrorText(EACCES) + ": " + path + " is not a file: refused";
    if (st.st_uid != geteuid())
        return systemErrorText(EACCES) + ": " + path + " belongs to user " + std::to_string(st.st_uid) + ": refused";
    if (static_cast<std::uint64_t>(st.st_size) < size)
        return systemErrorText(EINVAL) + ": " + path + " holds " + std::to_string(st.st_size) + " bytes, not " +
               std::to_string(size) + ": refused";
    return {};
}

} // namespace

SharedMemory::SharedMemory(int fd, std::uint8_t* data, std::size_t size, std::string name)
    : fd_(fd), data_(data), size_(size), name_(std::move(name))
{
}

Result<SharedMemory> SharedMemory::mapDescriptor(int fd, std::size_t size, std::string name)
{
    // Maps from offset 0; both callers first make sure the file holds at least size bytes.
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) {
        // errno is saved before close can change it; the descriptor is closed here on failure, so
        // it is owned by this call either way.
        int e = errno;
        ::close(fd);
        return fail(systemErrorText(e));
    }
    // The slot index is not kept; a full table only leaves this mapping unguarded.
    guard(static_cast<std::uint8_t*>(p), size);
    return SharedMemory(fd, static_cast<std::uint8_t*>(p), size, std::move(name));
}

std::string SharedMemory::objectName(const std::string& name)
{
    const std::string prefix = kGlobalPrefix;
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return name;
}

std::string SharedMemory::objectPath(const std::string& name) { return PrivateFolder::pathOf(objectName(name)); }

Result<SharedMemory> SharedMemory::createOrOpen(const std::string& name, std::size_t size)
{
    if (size == 0)
        return fail(systemErrorText(EINVAL));
    const std::string file = objectName(name);
    Folder folder;
    if (auto s = openFolder(folder, file); !s)
        return fail(s.error());
    // Two tries: a name removed or replaced between the steps gets one more try before the error
    // below.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // O_EXCL makes a new file or fails with EEXIST; O_NOFOLLOW refuses a link under the name.
        int fd = openat(folder.fd, file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kObjectMode);
        if (fd < 0 && errno == EEXIST)
            fd = openat(folder.fd, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue; // removed in between: made anew
            // Not a file of ours (a link, a socket...): only our user can
            // have put it in the private folder; it goes.
            if (unlinkat(folder.fd, file.c_str(), 0) != 0 && errno != ENOENT)
                return fail(systemErrorText(errno));
            continue;
        }
        struct stat st {};
        if (fstat(fd, &st) != 0) {
            int e = errno;
            ::close(fd);
            return fail(systemErrorText(e));
        }
        // Anything opened that is not a regular file of this user is removed, and the next try
        // creates a fresh file.
        if (!S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            ::close(fd);
            if (unlinkat(folder.fd, file.c_str(), 0) != 0 && errno != ENOENT)
                return fail(systemErrorText(errno));
            continue;
        }
        // Only a shorter file is grown, ftruncate filling the new bytes with zeros; a longer
        // leftover keeps its size and contents.
        if (static_cast<std::uint64_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0) {
            int e = errno;
            ::close(fd);
            return fail(systemErrorText(e));
        }
        // The mode given to openat is reduced by the umask and a leftover file may carry another;
        // this sets 0600 again, its result not checked.
        fchmod(fd, kObjectMode);
        return mapDescriptor(fd, size, name);
    }
    return fail(objectPath(name) + " keeps being replaced by another process of this user");
}

Result<std::optional<SharedMemory>> SharedMemory::openExisting(const std::string& name, std::size_t size)
{
    if (size == 0)
        return fail(systemErrorText(EINVAL));
    const std::string file = objectName(name);
    Folder folder;
    if (auto s = openFolder(folder, file); !s)
        return fail(s.error());
    // No O_CREAT: a missing name is reported, never made; with O_NOFOLLOW a link fails with ELOOP.
    int fd = openat(folder.fd, file.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return std::optional<SharedMemory>();
        if (e == ELOOP)
            return fail(systemErrorText(e) + ": " + objectPath(name) + " is a link, not a block: refused");
        return fail(systemErrorText(e));
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        int e = errno;
        ::close(fd);
        return fail(systemErrorText(e));
    }
    // A longer file passes and only its first size bytes are mapped.
    if (const std::string wrong = notOurs(objectPath(name), size, st); !wrong.empty()) {
        ::close(fd);
        return fail(wrong);
    }
    auto r = mapDescriptor(fd, size, name);
    if (!r)
        return fail(r.error());
    return std::optional<SharedMemory>(std::move(r).value());
}

int SharedMemory::unlink(const std::string& name)
{
    const std::string file = objectName(name);
    Folder folder;
    if (!openFolder(folder, file))
        return EACCES;
    return unlinkat(folder.fd, file.c_str(), 0) == 0 ? 0 : errno;
}

bool SharedMemory::intact(std::string* why) const
{
    auto say = [why](std::string text) {
        if (why)
            *why = std::move(text);
        return false;
    };
    if (!data_)
        return say("it is not mapped");
    if (const GuardSlot* slot = slotOf(data_); slot && slot->faulted.load(std::memory_order_acquire))
        return say("it was cut short while in use");
    // Without the descriptor only the fault flag can be checked, so the block counts as intact.
    if (fd_ < 0)
        return true;
    struct stat own {};
    if (fstat(fd_, &own) == 0 && static_cast<std::uint64_t>(own.st_size) < size_)
        return say("it was cut short to " + std::to_string(own.st_size) + " bytes");
    struct stat named {};
    // lstat does not follow a link, so a link under the name is compared as itself and fails the
    // inode test below.
    if (lstat(objectPath(name_).c_str(), &named) != 0)
        return say("its name was removed");
    if (named.st_ino != own.st_ino || named.st_dev != own.st_dev)
        return say("its name was given to another file");
    return true;
}

Status SharedMemory::renew()
{
    if (!data_)
        return fail("not mapped");
    const std::string file = objectName(name_);
    Folder folder;
    if (auto s = openFolder(folder, file); !s)
        return s;
    // Made under a name of its own, mapped over the old pages, then renamed
    // into place: readers see the old block or the new one, never a hole.
    const std::string fresh = "." + file + "." + std::to_string(getpid());
    unlinkat(folder.fd, fresh.c_str(), 0);
    int fd = openat(folder.fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kObjectMode);
    if (fd < 0)
        return fail(systemErrorText(errno));
    // ftruncate makes size bytes of zeros, MAP_FIXED swaps the pages at data_ for the new file in
    // one step, and renameat replaces the old file under the name.
    if (ftruncate(fd, static_cast<off_t>(size_)) != 0
        || mmap(data_, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) == MAP_FAILED
        || renameat(folder.fd, fresh.c_str(), folder.fd, file.c_str()) != 0) {
        const int e = errno;
        ::close(fd);
        unlinkat(folder.fd, fresh.c_str(), 0);
        return fail(systemErrorText(e));
    }
    // The pages are whole again, so an earlier fault no longer makes intact() false.
    if (GuardSlot* slot = slotOf(data_))
        slot->faulted.store(false, std::memory_order_release);
    closeHandle();
    fd_ = fd;
    return {};
}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      name_(std::move(other.name_))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept
{
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        name_ = std::move(other.name_);
    }
    return *this;
}

SharedMemory::~SharedMemory() { release(); }

void SharedMemory::closeHandle()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

void SharedMemory::release()
{
    closeHandle();
    if (data_) {
        // The slot is freed before the pages go, so a later fault at this address is not taken for
        // this block.
        unguard(data_);
        munmap(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
}

} // namespace tv::platform
