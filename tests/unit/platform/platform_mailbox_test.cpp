/*
 * Exercises the per-user datagram mailbox: its socket address, binding a name, sending whole
 * datagrams to it and reading them back without blocking. bind reports Bound or InUse. receive
 * reports Message, Empty or Dropped into a byte vector, with a size limit as its last argument.
 * The static send reaches a mailbox by its name alone. The helpers here build datagrams by hand,
 * so the tests can send what send itself would not: a datagram carrying a descriptor, or one
 * larger than the receiver's limit.
 */
#include "platform/DatagramMailbox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using tv::platform::DatagramMailbox;
using Bind = DatagramMailbox::BindResult;
using Receive = DatagramMailbox::ReceiveResult;

namespace {

std::string uniqueName(const std::string& tag) { return "tvmb" + std::to_string(getpid()) + tag; }

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Sends raw bytes to a socket address, with a descriptor attached when given.
bool sendTo(const std::string& a, const std::vector<std::uint8_t>& data, int passFd = -1)
{
    // The address is copied without a trailing zero. msg_namelen below counts only the family
    // field and these bytes, so the path length alone ends the name.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, a.data(), a.size());
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    iovec iov{const_cast<std::uint8_t*>(data.data()), data.size()};
    msghdr msg{};
    msg.msg_name = &addr;
    // offsetof gives the size of the fields ahead of sun_path. Adding the path length gives the
    // exact address length, e.g. 2 + 30 for a 30-byte path on Linux.
    msg.msg_namelen = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + a.size());
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for one control header carrying a single int. It is attached only when a descriptor is
    // passed, so plain sends carry no control data.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        // SCM_RIGHTS makes the kernel install a copy of passFd in the receiver's descriptor table.
        // This is what lets the test check that the mailbox closes descriptors it drops.
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &passFd, sizeof(int));
    }
    // A datagram goes whole or not at all, so success means sendmsg reported every byte.
    bool ok = sendmsg(fd, &msg, 0) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
}

bool sendRaw(const std::string& name, const std::vector<std::uint8_t>& data, int passFd = -1)
{
    return sendTo(DatagramMailbox::address(name), data, passFd);
}

// Counts open descriptors by probing 0 to 1023 with F_GETFD, which fails only for a descriptor
// that is not open. Comparing the counts before and after a receive shows whether a passed
// descriptor was kept.
int openDescriptorCount()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        if (fcntl(fd, F_GETFD) != -1)
            ++n;
    return n;
}

} // namespace

TEST(PlatformMailbox, AddressFollowsTheNamingRule)
{
    EXPECT_EQ(DatagramMailbox::address("MFile0"), "/dev/shm/tilvaron." + std::to_string(getuid()) + "/mailslot.MFile0");
}

TEST(PlatformMailbox, SocketFileLeftByAnEndedOwnerIsTakenOverAndClosingRemovesIt)
{
    const std::string name = uniqueName("s");
    const std::string path = DatagramMailbox::address(name);
    {
        DatagramMailbox first;
        ASSERT_EQ(first.bind(name), Bind::Bound) << first.error();
        EXPECT_EQ(access(path.c_str(), F_OK), 0);
    }
    EXPECT_NE(access(path.c_str(), F_OK), 0) << "closing removes the socket file";
    // A socket file whose owner died without closing.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child binds the name and then kills itself with SIGKILL, so no destructor or close runs
    // and the socket file stays behind. Exit code 3 only marks a failed bind.
    if (child == 0) {
        DatagramMailbox dying;
        _exit(dying.bind(name) == Bind::Bound ? (kill(getpid(), SIGKILL), 0) : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(access(path.c_str(), F_OK), 0) << "the killed owner left its socket file";
    DatagramMailbox next;
    // Binding over the leftover file must succeed, and the new socket must really be live, shown
    // by a message reaching it.
    ASSERT_EQ(next.bind(name), Bind::Bound) << next.error();
    ASSERT_TRUE(DatagramMailbox::send(name, "hi", 2));
    std::vector<std::uint8_t> got;
    EXPECT_EQ(next.receive(got, 100), Receive::Message);
}

TEST(PlatformMailbox, DatagramsArriveWholeAndInOrder)
{
    DatagramMailbox box;
    ASSERT_EQ(box.bind(uniqueName("a")), Bind::Bound) << box.error();
    std::vector<std::uint8_t> got;
    EXPECT_EQ(box.receive(got, 100), Receive::Empty) << "receive never blocks";
    // An empty string and one of exactly 100 bytes, the receive limit used here, must both arrive.
    // Each arrives as its own datagram, in sending order.
    const std::vector<std::string> sent = {"first", "", std::string(100, 'x')};
    for (const auto& s : sent)
        ASSERT_TRUE(DatagramMailbox::send(uniqueName("a"), s.data(), s.size()));
    for (const auto& s : sent) {
        ASSERT_EQ(box.receive(got, 100), Receive::Message);
        EXPECT_EQ(got, bytes(s));
    }
    EXPECT_EQ(box.receive(got, 100), Receive::Empty);
}

TEST(PlatformMailbox, NameInUseUntilTheOwnerCloses)
{
    const std::string name = uniqueName("b");
    DatagramMailbox owner, second;
    ASSERT_EQ(owner.bind(name), Bind::Bound) << owner.error();
    EXPECT_EQ(second.bind(name), Bind::InUse);
    EXPECT_FALSE(second.bound());
    owner.close();
    EXPECT_EQ(second.bind(name), Bind::Bound) << second.error();
}

TEST(PlatformMailbox, SendToNobodyFailsQuietly)
{
    const char text[] = "Close";
    EXPECT_FALSE(DatagramMailbox::send(uniqueName("nobody"), text, sizeof text));
}

TEST(PlatformMailbox, OversizedAndDescriptorCarryingDatagramsAreDropped)
{
    const std::string name = uniqueName("c");
    DatagramMailbox box;
    ASSERT_EQ(box.bind(name), Bind::Bound) << box.error();
    std::vector<std::uint8_t> got;
    // Counted before the pipe is made. Once both pipe ends are closed, any extra descriptor can
    // only be one the mailbox received and kept.
    const int before = openDescriptorCount();
    int pipeFds[2];
    ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
    // 101 bytes is one more than the 100-byte limit passed to receive.
    ASSERT_TRUE(sendRaw(name, std::vector<std::uint8_t>(101, 'a')));
    ASSERT_TRUE(sendRaw(name, bytes("with a descriptor"), pipeFds[0]));
    close(pipeFds[0]);
    close(pipeFds[1]);
    ASSERT_TRUE(sendRaw(name, std::vector<std::uint8_t>(100, 'b')));
    // The two bad datagrams are each reported as Dropped, in order, before the good 100-byte one,
    // so dropping does not lose the message behind it.
    EXPECT_EQ(box.receive(got, 100), Receive::Dropped);
    EXPECT_EQ(box.receive(got, 100), Receive::Dropped);
    EXPECT_EQ(openDescriptorCount(), before) << "a passed descriptor was left open";
    ASSERT_EQ(box.receive(got, 100), Receive::Message);
    EXPECT_EQ(got, std::vector<std::uint8_t>(100, 'b'));
}

TEST(PlatformMailbox, AnotherUserCannotReachTheMailbox)
{
    if (getuid() != 0)
        GTEST_SKIP() << "sending as another user needs root to change user";
    const std::string name = uniqueName("d");
    DatagramMailbox box;
    ASSERT_EQ(box.bind(name), Bind::Bound) << box.error();
    const std::string address = DatagramMailbox::address(name); // holds our uid
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed before the user, since after setuid the process can no longer
        // change its group. Exit 2 marks only that the change itself was refused.
        constexpr uid_t kNobody = 65534;
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
            _exit(2);
        // The private folder keeps the other user out: the send is refused.
        if (!sendTo(address, bytes("foreign")) && errno == EACCES)
            _exit(0);
        fprintf(stderr, "send as another user: %s\n", strerror(errno));
        _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "this machine does not let a process change its user";
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user reached the mailbox";
    // The owner still receives its own user's datagram, so the refusal above was about the other
    // user, not a broken mailbox.
    ASSERT_TRUE(DatagramMailbox::send(name, "own", 3));
    std::vector<std::uint8_t> got;
    ASSERT_EQ(box.receive(got, 100), Receive::Message);
    EXPECT_EQ(got, bytes("own"));
}
