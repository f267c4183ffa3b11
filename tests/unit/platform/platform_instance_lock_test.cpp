/*
 * Checks the per-user, per-title single-instance lock: where its address lies, that a second
 * holder of one title is refused while another title is not, and that the lock comes free on
 * release or when the holding process ends. acquire returns a result whose success means the
 * attempt ran without a system error and whose value says whether the lock was taken. A refused
 * acquire leaves held() false. The cross-process case starts a helper child program through
 * Process and takes the lock from it.
 */
#include "platform/InstanceLock.h"
#include "platform/Process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <unistd.h>

using tv::platform::InstanceLock;
using tv::platform::Process;

namespace {

// The test's pid keeps titles of concurrent runs apart, and the tag keeps them apart within one
// run: pid 812 with tag "a" gives "Tilvaron-test-812a".
std::string uniqueTitle(const std::string& tag) { return "Tilvaron-test-" + std::to_string(getpid()) + tag; }

} // namespace

TEST(PlatformInstanceLock, AddressFollowsTheNamingRule)
{
    const std::string a = InstanceLock::address("Tilvaron2");
    EXPECT_EQ(a, "/dev/shm/tilvaron." + std::to_string(getuid()) + "/instance.Tilvaron2");
}

TEST(PlatformInstanceLock, SecondHolderIsRefusedUntilRelease)
{
    const std::string title = uniqueTitle("a");
    InstanceLock first, second, other;
    auto r1 = first.acquire(title);
    ASSERT_TRUE(r1) << r1.error();
    EXPECT_TRUE(r1.value());
    auto r2 = second.acquire(title);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_FALSE(r2.value());
    EXPECT_FALSE(second.held());
    auto r3 = other.acquire(uniqueTitle("b"));
    ASSERT_TRUE(r3);
    EXPECT_TRUE(r3.value()) << "another title is independent";
    first.release();
    auto r4 = second.acquire(title);
    ASSERT_TRUE(r4);
    EXPECT_TRUE(r4.value());
}

TEST(PlatformInstanceLock, LockOfAnotherProcessEndsWithIt)
{
    const std::string title = uniqueTitle("c");
    auto holder = Process::spawn(std::string(TILVARON_BIN_DIR) + "/platform_child", {"lock", title});
    ASSERT_TRUE(holder) << holder.error();
    InstanceLock lock;
    bool busy = false;
    // Polls up to 2000 times at 10 ms, about 20 s, until the child's hold makes acquire report
    // busy. A success means the child is not holding yet, so the lock is released at once to leave
    // it free for the child.
    for (int i = 0; i < 2000 && !busy; ++i) {
        auto r = lock.acquire(title);
        ASSERT_TRUE(r) << r.error();
        if (!r.value()) {
            busy = true;
        } else {
            lock.release(); // the child has not taken it yet
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ASSERT_TRUE(busy) << "the child never held the lock";
    // Killing the child ends its hold without any release call, so the very next acquire must
    // succeed.
    holder->kill();
    auto r = lock.acquire(title);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r.value()) << "the kernel releases the lock of an ended process";
}
