// The control token's file: made private and whole on first use, read back
// after, and refused whenever it is not plainly this user's own secret.

#include "platform/SecretFile.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tv {
namespace {

namespace fs = std::filesystem;

// Uses lstat, not stat, so a symbolic link reports its own mode rather than its target's. 07777
// keeps the permission bits and the special bits.
mode_t modeOf(const fs::path& p)
{
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
}

TEST(PlatformSecretFile, MadeOnceInPrivateThenReadBack)
{
    test::TempFolder folder("tv_secret");
    // Neither folder above the file exists yet, so the first call must create both.
    const fs::path file = folder.path() / "state" / "tilvaron" / "api-token";
    auto made = platform::loadOrCreateSecret(file.string());
    ASSERT_TRUE(made.ok()) << made.error();
    // A new secret is kNewSecretBytes bytes written as lower-case hex, two characters per byte.
    EXPECT_EQ(made.value().size(), 2 * platform::kNewSecretBytes);
    EXPECT_EQ(made.value().find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u) << "the folders made on the way are private";
    // Exactly one entry is in the folder, so no other file the secret was written through is left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
        << "no temporary file is left";

    auto again = platform::loadOrCreateSecret(file.string());
    ASSERT_TRUE(again.ok()) << again.error();
    EXPECT_EQ(again.value(), made.value()) << "the same token at the next start";

    // An operator's own token, with a line end, is taken as written.
    std::ofstream(file, std::ios::trunc) << "  my-own-token-of-20-chars\n";
    // Surrounding spaces and the line end are trimmed, and the rest is taken as the token.
    auto own = platform::loadOrCreateSecret(file.string());
    ASSERT_TRUE(own.ok()) << own.error();
    EXPECT_EQ(own.value(), "my-own-token-of-20-chars");

    // Several starting at once all end with the one token.
    const fs::path shared = folder.path() / "shared-token";
    // Eight threads race to create the same missing file. Each must come back with the token that
    // ended up in it. A failure shows as a differing "error:" string.
    std::vector<std::string> seen(8);
    std::vector<std::thread> starters;
    for (auto& s : seen)
        starters.emplace_back([&s, &shared] {
            auto t = platform::loadOrCreateSecret(shared.string());
            s = t ? t.value() : "error: " + t.error();
        });
    for (auto& t : starters)
        t.join();
    for (const auto& s : seen)
        EXPECT_EQ(s, seen[0]);
    // The shared token is a newly made one, not an empty or partial read.
    EXPECT_EQ(seen[0].size(), 2 * platform::kNewSecretBytes) << seen[0];
}

TEST(PlatformSecretFile, WhatIsNotPlainlyPrivateIsRefused)
{
    test::TempFolder folder("tv_secret");
    const fs::path file = folder.path() / "api-token";
    const std::string good = "0123456789abcdef0123456789";
    // Each case builds something at the path and names a fragment that the error must contain.
    const struct {
        const char* name;
        std::function<void()> make;
        const char* error;
    } cases[] = {
        {"readable by the group", [&] { std::ofstream(file) << good; ::chmod(file.c_str(), 0640); }, "read or written by others"},
        {"writable by others", [&] { std::ofstream(file) << good; ::chmod(file.c_str(), 0602); }, "read or written by others"},
        {"too short", [&] { std::ofstream(file) << "short"; ::chmod(file.c_str(), 0600); }, "fewer than"},
        {"empty", [&] { std::ofstream(file) << "\n"; ::chmod(file.c_str(), 0600); }, "fewer than"},
        {"two words", [&] { std::ofstream(file) << good << " " << good; ::chmod(file.c_str(), 0600); }, "more than one word"},
        {"a folder", [&] { fs::create_directory(file); }, "not a regular file"},
        {"a symbolic link", [&] {
             std::ofstream(folder.path() / "elsewhere") << good;
             ::chmod((folder.path() / "elsewhere").c_str(), 0600);
             // The link points to a private file with valid content, so the refusal can only be
             // about the name being a link. Its fragment is empty, so any message is accepted.
             fs::create_symlink(folder.path() / "elsewhere", file);
         }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        // Whatever the previous case left, file or folder, is removed first. The error_code form
        // keeps a missing path from throwing.
        fs::remove_all(file, ec);
        c.make();
        auto got = platform::loadOrCreateSecret(file.string());
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().find(c.error), std::string::npos) << got.error();
        // symlink_status looks at the name itself, so a refused link still counts as present:
        // nothing was deleted or replaced.
        EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << "what was there is left as it was";
    }
    // Only root can give the file to another user. The file is otherwise valid, mode 0600 and long
    // enough, so ownership alone is refused.
    if (::geteuid() == 0) {
        constexpr uid_t kNobody = 65534;
        fs::remove_all(file);
        std::ofstream(file) << good;
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
        ASSERT_EQ(::chown(file.c_str(), kNobody, kNobody), 0);
        auto got = platform::loadOrCreateSecret(file.string());
        ASSERT_FALSE(got.ok());
        EXPECT_NE(got.error().find("another user"), std::string::npos) << got.error();
    }
}

} // namespace
} // namespace tv
