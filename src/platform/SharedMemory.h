#pragma once
// A named block of shared memory mapped into this process: a file of mode
// 0600 in this user's private folder (PrivateFolder), so that only this
// user's processes can make, open, replace or remove one. A name N is the
// file PrivateFolder::pathOf(N); a name "Global\N" is the same as N (the
// prefix is dropped: no block is shared with another user).
//
// What another process does to the file never faults this one: a block
// shorter than asked for is never mapped, and a block cut short after it was
// mapped (a bus error on access) has its pages replaced by zero pages on the
// spot; intact() then says false and renew() puts a new block in its place
// at the same address. Links are never followed; a name that holds something
// other than a file of ours is refused (opening) or replaced (creating).
// Refusals start with the system's error text (as systemErrorText() writes
// it) and say why after it.
//
// Owns the descriptor (until closeHandle()) and the mapping (until the object
// is destroyed). Not thread-safe itself; the mapped bytes may be used from any
// thread and any process, without locks. Errors are texts for a person.

#include "platform/Result.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tv::platform {

class SharedMemory {
public:
    static constexpr const char* kGlobalPrefix = "Global\\";

    // The file's name inside the private folder for a channel name.
    static std::string objectName(const std::string& name);
    // Its full path.
    static std::string objectPath(const std::string& name);

    // Creates the block exclusively, zeroed. A leftover file of ours under
    // the name (an earlier run's) is reused with its contents (grown with zero
    // bytes when shorter); anything else under the name is removed first.
    static Result<SharedMemory> createOrOpen(const std::string& name, std::size_t size);

    // Opens an existing block and maps size bytes. A missing block gives an
    // empty optional and creates nothing. A block shorter than size, a link,
    // or anything but a file of this user is an error.
    static Result<std::optional<SharedMemory>> openExisting(const std::string& name, std::size_t size);

    // Removes the name; mappings stay valid. Returns 0 or the errno value
    // (ENOENT when no such object exists).
    static int unlink(const std::string& name);

    SharedMemory() = default;
    SharedMemory(SharedMemory&& other) noexcept;
    SharedMemory& operator=(SharedMemory&& other) noexcept;
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;
    ~SharedMemory();

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool mapped() const { return data_ != nullptr; }
    int handle() const { return fd_; }

    // Closes the descriptor; the mapping stays until destruction.
    void closeHandle();

    // Creator's check (needs the descriptor): false when the block was cut
    // short (now or earlier: a fault was caught), or its name was removed or
    // now names another file. why, when given, gets the reason.
    bool intact(std::string* why = nullptr) const;
    // Creator: puts a new zeroed block under the name, mapped at the same
    // address (readers never see a hole), and drops the old one.
    Status renew();

private:
    SharedMemory(int fd, std::uint8_t* data, std::size_t size, std::string name);
    static Result<SharedMemory> mapDescriptor(int fd, std::size_t size, std::string name);
    void release();

    int fd_ = -1;
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::string name_;
};

} // namespace tv::platform
