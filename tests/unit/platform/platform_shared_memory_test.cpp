/*
 * Tests named shared memory blocks and the private per-user folder that holds them. createOrOpen
 * makes or reuses a block of the given size, growing a smaller one, and maps it. openExisting maps
 * an existing block, or yields an empty value when the name is absent. objectPath gives the file
 * behind a name. A mapping outlives both its descriptor and the name. intact reports whether the
 * name still leads to the mapped block at full size, and renew maps the current block at the same
 * address. PrivateFolder::openAt creates or checks such a folder and returns its descriptor.
 */
#include "platform/PrivateFolder.h"
#include "platform/SharedMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <vector>
#include <sys/wait.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using tv::platform::PrivateFolder;
using tv::platform::SharedMemory;

namespace {

std::string uniqueName(const std::string& tag) { return "tvshm" + std::to_string(getpid()) + tag; }

// Removes the object when the test ends, whatever happened.
struct Unlinker {
    std::string name;
    // Runs even when an ASSERT returns early, so a failed test leaves no block behind under its
    // pid-based name.
    ~Unlinker() { SharedMemory::unlink(name); }
};

// Checks the file behind the name directly, so it creates and maps nothing.
bool objectExists(const std::string& name) { return access(SharedMemory::objectPath(name).c_str(), F_OK) == 0; }

} // namespace

TEST(PlatformSharedMemory, ObjectNamesFollowTheNamingRule)
{
    // Every block is the user's own, "Global" ones too.
    const std::string folder = "/dev/shm/tilvaron." + std::to_string(getuid()) + "/";
    struct Case { const char* name; std::string expected; };
    // Only an exact "Global\\" prefix is dropped. The rest of a name, backslash included, becomes
    // the file name.
    const Case cases[] = {
        {"MFile0", folder + "MFile0"},
        {"MFile212", folder + "MFile212"},
        {"Global\\AudioAMFile0", folder + "AudioAMFile0"},
        {"Global\\AudioAMFile0Update", folder + "AudioAMFile0Update"},
        {"global\\x", folder + "global\\x"}, // the prefix is case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(SharedMemory::objectPath(c.name), c.expected) << c.name;
}

TEST(PlatformSharedMemory, CreatedBlockIsZeroPrivateAndKeepsContentsOnReopen)
{
    const std::string name = uniqueName("a");
    Unlinker u{name};
    const std::size_t size = 1 << 20;
    {
        auto m = SharedMemory::createOrOpen(name, size);
        ASSERT_TRUE(m) << m.error();
        ASSERT_EQ(m->size(), size);
        // A newly created block reads as all zero bytes.
        EXPECT_TRUE(std::all_of(m->data(), m->data() + size, [](std::uint8_t b) { return b == 0; }));
        struct stat st {};
        ASSERT_EQ(fstat(m->handle(), &st), 0);
        // The block is created with mode 0600 and owned by the real user.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(st.st_uid, getuid());
        // The first and last bytes are marked, so a reopen that lost or shifted data would show.
        m->data()[0] = 0x11;
        m->data()[size - 1] = 0x22;
    }
    // Every mapping is gone; the object and its bytes stay until unlinked.
    auto again = SharedMemory::createOrOpen(name, size);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->data()[0], 0x11);
    EXPECT_EQ(again->data()[size - 1], 0x22);
    // The outer result carries errors, and the inner value says whether a block was found under
    // the name.
    auto opened = SharedMemory::openExisting(name, size);
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(opened.value());
    EXPECT_EQ(opened.value()->data()[size - 1], 0x22);
    opened.value()->data()[5] = 0x33;
    EXPECT_EQ(again->data()[5], 0x33) << "two mappings of one block share bytes";
}

TEST(PlatformSharedMemory, OpenOfMissingNameCreatesNothing)
{
    const std::string name = uniqueName("b");
    auto m = SharedMemory::openExisting(name, 4096);
    ASSERT_TRUE(m) << m.error();
    // A missing name is not an error: success with no block, and no file left behind.
    EXPECT_FALSE(m.value());
    EXPECT_FALSE(objectExists(name));
}

TEST(PlatformSharedMemory, OpenLargerThanTheBlockIsRefused)
{
    const std::string name = uniqueName("c");
    Unlinker u{name};
    auto small = SharedMemory::createOrOpen(name, 4096);
    ASSERT_TRUE(small) << small.error();
    // Asking for more than the block holds fails with a system error whose message names both
    // sizes.
    auto big = SharedMemory::openExisting(name, 8192);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().rfind("System Error.  Code: 22.\n", 0), 0u) << big.error();
    EXPECT_NE(big.error().find("holds 4096 bytes, not 8192: refused"), std::string::npos) << big.error();
    // Creating with a larger size grows the block, with zero bytes.
    auto grown = SharedMemory::createOrOpen(name, 8192);
    ASSERT_TRUE(grown) << grown.error();
    // The bytes added by growing read as zero.
    EXPECT_EQ(grown->data()[8191], 0);
}

TEST(PlatformSharedMemory, ClosedHandleKeepsTheViewAndUnlinkRemovesTheName)
{
    const std::string name = uniqueName("d");
    Unlinker u{name};
    auto m = SharedMemory::createOrOpen(name, 4096);
    ASSERT_TRUE(m) << m.error();
    // closeHandle drops the descriptor, which then reads as -1, while the mapping stays usable.
    m->closeHandle();
    EXPECT_EQ(m->handle(), -1);
    ASSERT_TRUE(m->mapped());
    m->data()[10] = 7;
    EXPECT_EQ(m->data()[10], 7);
    // unlink returns 0 on success and the errno otherwise, e.g. ENOENT for a name already gone.
    EXPECT_EQ(SharedMemory::unlink(name), 0);
    EXPECT_FALSE(objectExists(name));
    m->data()[11] = 8; // the view outlives the name
    EXPECT_EQ(SharedMemory::unlink(name), ENOENT);
    auto fresh = SharedMemory::createOrOpen(name, 4096);
    ASSERT_TRUE(fresh);
    // Byte 10 was written to the unlinked block, so a zero shows that createOrOpen made a new
    // file.
    EXPECT_EQ(fresh->data()[10], 0) << "a new block after unlink starts from zero";
}

TEST(PlatformSharedMemory, ZeroSizeIsAnError)
{
    // A size of 0 fails and leaves no file.
    auto m = SharedMemory::createOrOpen(uniqueName("e"), 0);
    EXPECT_FALSE(m);
    EXPECT_FALSE(objectExists(uniqueName("e")));
}

namespace {

// Runs f in a child process as another user (uid/gid 65534); its exit code,
// or -1 when this process cannot change users (not root).
int asAnotherUser(const std::function<int()>& f)
{
    if (getuid() != 0)
        return -1;
    pid_t child = fork();
    if (child == 0) {
        // The group is changed before the user, since after setuid the process may no longer
        // change its group. Exit 100 is kept for that failure, so f must not return 100.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(100);
        _exit(f());
    }
    int status = 0;
    // A child that did not exit normally, or that exited with 100, counts as unable to switch
    // users, the same as not being root.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

TEST(PlatformSharedMemory, PrivateFolderIsRefusedWhenNotOursOrOpen)
{
    char scratch[] = "/tmp/tvfolderXXXXXX";
    // mkdtemp makes a 0700 folder, filling in the X characters in place.
    ASSERT_NE(mkdtemp(scratch), nullptr);
    const std::string base = scratch;
    // openAt creates a missing folder with mode 0700 and returns a descriptor, which the caller
    // closes.
    auto made = PrivateFolder::openAt(base + "/new");
    ASSERT_TRUE(made) << made.error();
    close(made.value());
    struct stat st {};
    ASSERT_EQ(stat((base + "/new").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);

    // chmod is needed because the mode given to mkdir is reduced by the umask, and the folder must
    // really be 0777.
    ASSERT_EQ(mkdir((base + "/open").c_str(), 0700), 0);
    ASSERT_EQ(chmod((base + "/open").c_str(), 0777), 0);
    ASSERT_EQ(symlink((base + "/new").c_str(), (base + "/link").c_str()), 0);
    struct Case { std::string folder; std::string says; };
    std::vector<Case> cases = {
        {base + "/open", "has mode 0777, not 0700"},
        {base + "/link", "is not a folder"},
    };
    // Only root can give a folder to another user, so the foreign-owner case is added only then.
    if (getuid() == 0) {
        ASSERT_EQ(mkdir((base + "/foreign").c_str(), 0700), 0);
        ASSERT_EQ(chown((base + "/foreign").c_str(), 65534, 65534), 0);
        cases.push_back({base + "/foreign", "belongs to user 65534"});
    }
    for (const auto& c : cases) {
        auto r = PrivateFolder::openAt(c.folder);
        ASSERT_FALSE(r) << c.folder;
        EXPECT_NE(r.error().find(c.says), std::string::npos) << r.error();
        // Every refusal ends with the same advice to remove the folder.
        EXPECT_NE(r.error().find("remove it and start again"), std::string::npos) << r.error();
    }
    std::filesystem::remove_all(base);
}

TEST(PlatformSharedMemory, AnotherUserCanNeitherReachNorPlantBlocks)
{
    const std::string name = uniqueName("u");
    Unlinker u{name};
    auto m = SharedMemory::createOrOpen(name, 4096);
    ASSERT_TRUE(m) << m.error();
    const std::string path = SharedMemory::objectPath(name);
    const std::string planted = SharedMemory::objectPath(uniqueName("p"));
    // Each action sets its own bit if it succeeds or fails with anything other than EACCES, so the
    // exit code names every such action.
    const int code = asAnotherUser([&] {
        int bad = 0;
        if (open(path.c_str(), O_RDONLY) >= 0 || errno != EACCES)
            bad |= 1;
        if (truncate(path.c_str(), 0) == 0 || errno != EACCES)
            bad |= 2;
        if (::unlink(path.c_str()) == 0 || errno != EACCES)
            bad |= 4;
        // Creating a file or a link under the folder is refused too, so another user cannot place
        // a block for this user to open.
        if (open(planted.c_str(), O_RDWR | O_CREAT, 0666) >= 0 || errno != EACCES)
            bad |= 8;
        if (symlink("/etc/passwd", planted.c_str()) == 0 || errno != EACCES)
            bad |= 16;
        return bad;
    });
    if (code < 0)
        GTEST_SKIP() << "changing to another user needs root";
    EXPECT_EQ(code, 0) << "bits: 1 read, 2 truncate, 4 remove, 8 create, 16 link";
}

TEST(PlatformSharedMemory, WhatIsFoundUnderTheNameIsRefusedOrReplaced)
{
    const std::string name = uniqueName("l");
    Unlinker u{name};
    char target[] = "/tmp/tvtargetXXXXXX";
    const int t = mkstemp(target);
    ASSERT_GE(t, 0);
    ASSERT_EQ(write(t, "keep", 4), 4);
    close(t);
    // A link at the name (only our user can put one there): the Player
    // refuses it, the engine replaces it, and the linked file is untouched.
    ASSERT_EQ(symlink(target, SharedMemory::objectPath(name).c_str()), 0);
    // The reading side refuses a link at the name.
    auto opened = SharedMemory::openExisting(name, 4096);
    ASSERT_FALSE(opened);
    EXPECT_NE(opened.error().find("is a link"), std::string::npos) << opened.error();
    // The creating side replaces the link with a regular file of its own.
    auto made = SharedMemory::createOrOpen(name, 4096);
    ASSERT_TRUE(made) << made.error();
    struct stat st {};
    ASSERT_EQ(lstat(SharedMemory::objectPath(name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    ASSERT_EQ(stat(target, &st), 0);
    // The linked file still holds its 4 bytes.
    EXPECT_EQ(st.st_size, 4);
    ::unlink(target);
}

TEST(PlatformSharedMemory, BlockCutShortWhileMappedNeverFaultsAndIsRenewedInPlace)
{
    const std::string name = uniqueName("t");
    Unlinker u{name};
    const std::size_t size = 64 * 1024;
    auto m = SharedMemory::createOrOpen(name, size);
    ASSERT_TRUE(m) << m.error();
    auto reader = SharedMemory::openExisting(name, size);
    ASSERT_TRUE(reader && reader.value()) << reader.error();
    std::string why;
    EXPECT_TRUE(m->intact(&why)) << why;
    m->data()[size - 1] = 9;

    // The file behind the name is cut to 0 bytes while both mappings exist, and intact notices the
    // new size.
    ASSERT_EQ(truncate(SharedMemory::objectPath(name).c_str(), 0), 0);
    EXPECT_FALSE(m->intact(&why));
    EXPECT_NE(why.find("cut short to 0 bytes"), std::string::npos) << why;
    // Reading and writing past the new end: zero pages, no bus error.
    volatile std::uint8_t* p = reader.value()->data();
    EXPECT_EQ(p[size - 1], 0);
    p[size - 1] = 5;
    EXPECT_EQ(m->data()[10], 0);

    // renew keeps the address, so pointers into the block taken before it stay valid.
    std::uint8_t* before = m->data();
    ASSERT_TRUE(m->renew());
    EXPECT_EQ(m->data(), before) << "renewed at the same address";
    EXPECT_TRUE(m->intact(&why)) << why;
    auto fresh = SharedMemory::openExisting(name, size);
    ASSERT_TRUE(fresh && fresh.value()) << fresh.error();
    fresh.value()->data()[3] = 42;
    // After renew, the creator maps the file now behind the name, so a write through a new reader
    // shows there.
    EXPECT_EQ(m->data()[3], 42) << "the creator's view is the new block";

    // A name removed, or given to another file.
    ASSERT_EQ(SharedMemory::unlink(name), 0);
    // intact tells a removed name apart from a name that now leads to a different file.
    EXPECT_FALSE(m->intact(&why));
    EXPECT_NE(why.find("removed"), std::string::npos) << why;
    auto other = SharedMemory::createOrOpen(name, size);
    ASSERT_TRUE(other);
    EXPECT_FALSE(m->intact(&why));
    EXPECT_NE(why.find("another file"), std::string::npos) << why;
}
