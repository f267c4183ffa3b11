// What other processes do to a running wall's shared objects: tilvaron-run
// with a real Player (pictures and sound), its frame channel, status block,
// audio channel, the Player's mailbox and the instance lock tampered with.
//
// - Another user (a child of the test changed to uid 65534; root only, else
//   skipped) tries to read, cut short, remove, pre-create beside, put a link
//   at and bind a socket at each of them: all refused, nothing read.
// - This user (who can) cuts each block short, removes it or puts a link in
//   its place: the engine never dies of a signal, says which block was made
//   anew, and the cell's pictures come again.

#include "channels/PlayerStatusBlock.h"
#include "channels/TAudioShare.h"
#include "engine/ChannelSet.h"
#include "platform/DatagramMailbox.h"
#include "platform/InstanceLock.h"
#include "platform/PrivateFolder.h"
#include "platform/SharedMemory.h"

#include "support/ChildEnd.h"
#include "support/InstanceName.h"
#include "support/LoopbackPorts.h"
#include "support/MediaProbe.h"
#include "support/Processes.h"
#include "support/Runner.h"
#include "support/TempFolder.h"
#include "support/WholeFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tv;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Tests what other processes can do to a running wall's shared objects. SetUp makes a clip with
// ffmpeg and writes a one-cell profile with sound that sends its output to a free local UDP port.
// It then starts the runner and waits until the cell's Player shows pictures. TearDown stops the
// runner with SIGTERM, requires a normal exit and checks that no file named after the frame
// channel is left in the private folder. One test tries every action on every object as another
// user and expects each to be refused; the other tampers as this user and expects each block to be
// made anew and the pictures to return.
const std::string kBin = TILVARON_BIN_DIR;
// The forked child in the first test changes both its group and its user to this id; if the system
// refuses, it exits with 100 and the test is skipped.
constexpr uid_t kOtherUser = 65534;

class EngineTamper : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kBin + "/Player") || !fs::exists(kBin + "/tilvaron-run"))
            GTEST_SKIP() << "the Player and tilvaron-run are not built in " << kBin;
        if (!test::haveTool("ffmpeg"))
            GTEST_SKIP() << "the ffmpeg command-line tool is not installed";
        instance_ = test::instanceName();
        // Every other object name (status block, mailbox) is derived from this frame channel name
        // for cell 0, and TearDown searches leftover file names for it.
        frame_ = ChannelSet::frameChannelName(instance_, 0);
        const fs::path clip = folder_.path() / "clip.ts";
        // The clip lasts 120 s, so its source does not run out during a test, and it carries a
        // sine tone so the audio channel (Audio=1 below) is really used.
        test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25:duration=120 -f lavfi -i "
                         "sine=frequency=440:duration=120 -c:v mpeg2video -b:v 400k -c:a mp2 -f mpegts '" +
                         clip.string() + "'");
        // ChangeInterval=600 keeps rotation from replacing the Player during a test, so any new
        // picture comes from the same cell.
        const std::string profile =
            "[Output]\nURL=udp://127.0.0.1:" + std::to_string(test::freeUdpPort()) +
            "?pkt_size=1316\nWidth=320\nHeight=240\nColumns=1\nRows=1\nBorder=0\n"
            "Format=-vcodec mpeg2video -b:v 1000k -f mpegts\n"
            "[Main]\nURL=\nWidth=96\nHeight=72\nLeft=1000\nTop=1000\n"
            "[Players]\nCount=1\nAudio=1\nChangeMode=0\nChangeInterval=600\n"
            "[Sources]\nCount=1\n[Source1]\nURL=" + clip.string() + "\nTitle=Clip\n"
            "[Player1]\nLeft=0\nTop=0\nRight=0\nBottom=0\n";
        profile_ = folder_.path() / "tamper.ini";
        std::ofstream(profile_) << profile;
        log_ = folder_.path() / "runner.log";
        runner_ = test::startRunner(profile_, instance_, log_);
        ASSERT_TRUE(runner_.running());
        ASSERT_TRUE(picturesCome()) << "the wall never showed a picture:\n" << test::readBytes(log_);
    }

    void TearDown() override
    {
        // A runner that has already ended has nothing left to stop or check.
        if (!runner_.running())
            return;
        kill(runner_.pid(), SIGTERM);
        // A death by signal fails here, because SIGTERM must lead to a normal exit.
        const platform::ExitStatus end = test::endOf(runner_, 30s);
        EXPECT_TRUE(end.exited) << "the runner died of signal " << end.signal << ":\n" << test::readBytes(log_);
        for (const auto& e : fs::directory_iterator(platform::PrivateFolder::path()))
            EXPECT_EQ(e.path().filename().string().find(frame_), std::string::npos)
                << e.path() << " outlived the run";
    }

    // Whether the cell's Player writes pictures (again) within the time.
    bool picturesCome(std::chrono::seconds limit = 30s)
    {
        // The block is opened again on every poll because a test may just have removed or replaced
        // it; a failed open counts as "not yet".
        std::uint64_t first = 0;
        bool seen = false;
        return test::waitUntil(
            [&] {
                auto status = PlayerStatusBlock::open(frame_);
                if (!status || !status.value())
                    return false;
                const std::uint64_t n = status.value()->read().pictures;
                // The first successful read sets the baseline; success needs more than 10 pictures
                // beyond it, e.g. a first read of 300 needs 311.
                if (!seen) {
                    seen = true;
                    first = n;
                }
                return n > first + 10;
            },
            limit);
    }

    // Gives the file path of a shared object, so the tests can act on it with plain file calls.
    std::string path(const std::string& name) const { return platform::SharedMemory::objectPath(name); }

    std::string instance_;
    std::string frame_;
    test::TempFolder folder_{"tv-tamper"};
    fs::path profile_, log_;
    platform::Process runner_;
};

// Binds a Unix socket at path; errno when it could not, 0 when it could.
int squat(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The copy is limited to one byte short of the buffer, and the zeroed address keeps that last
    // byte as the terminator.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    const int r = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // errno is saved before close, which may overwrite it.
    const int e = errno;
    close(fd);
    return r == 0 ? 0 : e;
}

} // namespace

TEST_F(EngineTamper, AnotherUserCanNeitherReadNorBreakNorSquatAnything)
{
    // Changing to another user needs root, so without it the test is skipped.
    if (getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root (to change to uid " << kOtherUser << ")";
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"frame channel", path(frame_)},
        {"status block", path(PlayerStatusBlock::blockName(frame_))},
        {"audio channel", path(TAudioShare::kNamePrefix + std::string(ChannelSet::kAudioChannelPrefix) + instance_ + "0")},
        {"mailbox", platform::DatagramMailbox::address(frame_)},
        {"instance lock", platform::InstanceLock::address("Tilvaron" + instance_)},
    };
    // Each target must exist first, so that a refusal below shows a denied permission rather than
    // a missing file.
    for (const auto& [what, p] : targets)
        ASSERT_EQ(access(p.c_str(), F_OK), 0) << what << " " << p << " is not where it is described";
    struct Action {
        const char* name;
        std::function<int(const std::string&)> act; // errno, 0 when it worked
    };
    // The last three actions add sibling names (".x", ".l", ".s"), so they test whether the other
    // user may create entries in the folder that holds each object.
    const std::vector<Action> actions = {
        {"read", [](const std::string& p) { int fd = open(p.c_str(), O_RDONLY | O_NONBLOCK); return fd >= 0 ? (close(fd), 0) : errno; }},
        {"truncate", [](const std::string& p) { return truncate(p.c_str(), 0) == 0 ? 0 : errno; }},
        {"unlink", [](const std::string& p) { return ::unlink(p.c_str()) == 0 ? 0 : errno; }},
        {"pre-create 0666 beside", [](const std::string& p) {
             int fd = open((p + ".x").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
             return fd >= 0 ? (close(fd), 0) : errno; }},
        {"symlink at the name", [](const std::string& p) { return symlink("/tmp", (p + ".l").c_str()) == 0 ? 0 : errno; }},
        {"squat the name", [](const std::string& p) { return squat(p + ".s"); }},
    };
    // One child as the other user tries every action on every target and
    // reports the first that was not refused.
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        // The group is changed first because a process that has already given up root can no
        // longer change its group.
        if (setgid(kOtherUser) != 0 || setuid(kOtherUser) != 0)
            _exit(100);
        std::string report;
        for (const auto& [what, p] : targets)
            for (const Action& a : actions)
                if (const int e = a.act(p); e != EACCES)
                    report += std::string(a.name) + " " + what + ": " + (e ? std::strerror(e) : "it worked") + "\n";
        (void)!write(pipeFds[1], report.data(), report.size());
        _exit(report.empty() ? 0 : 1);
    }
    // The parent closes its write end so that the read loop sees end of file once the child exits.
    close(pipeFds[1]);
    std::string report;
    char buffer[512];
    for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit code 100 comes only from the failed change of user in the child.
    if (WEXITSTATUS(status) == 100)
        GTEST_SKIP() << "this machine does not let a process change to uid " << kOtherUser;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not refused to the other user:\n" << report;
    // The refused attempts must leave the runner alive and still making pictures.
    EXPECT_TRUE(runner_.running());
    EXPECT_TRUE(picturesCome()) << test::readBytes(log_);
}

TEST_F(EngineTamper, BlocksCutShortRemovedOrReplacedAreMadeAnewAndTheCellComesBack)
{
    const std::string audio = TAudioShare::kNamePrefix + std::string(ChannelSet::kAudioChannelPrefix) + instance_ + "0";
    const std::vector<std::pair<std::string, std::string>> blocks = {
        {"Frame channel", frame_},
        {"Status block", PlayerStatusBlock::blockName(frame_)},
        {"Audio channel", audio},
    };
    // The symlink action points blocks at this file; the last check requires that its content is
    // unchanged.
    const fs::path stranger = folder_.path() / "stranger";
    std::ofstream(stranger) << "not a block";
    struct Action {
        const char* name;
        std::function<void(const std::string&)> act;
    };
    const std::vector<Action> actions = {
        {"truncate", [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 0), 0) << p; }},
        {"unlink", [](const std::string& p) { ASSERT_EQ(::unlink(p.c_str()), 0) << p; }},
        {"symlink", [&](const std::string& p) {
             ASSERT_EQ(::unlink(p.c_str()), 0) << p;
             ASSERT_EQ(symlink(stranger.c_str(), p.c_str()), 0) << p;
         }},
    };
    // Counts the actions done so far; each one must add its own "made anew" line, e.g. after the
    // third action the log needs at least three.
    int said = 0;
    for (const auto& [what, name] : blocks) {
        for (const Action& a : actions) {
            SCOPED_TRACE(std::string(a.name) + " " + what);
            const std::string p = path(name);
            a.act(p);
            ++said;
            // One line per block made anew, naming it.
            EXPECT_TRUE(test::waitUntil([&] {
                const std::string log = test::readBytes(log_);
                int lines = 0;
                for (std::size_t at = log.find("so it was made anew"); at != std::string::npos;
                     at = log.find("so it was made anew", at + 1))
                    ++lines;
                return lines >= said;
            }, 20s)) << test::readBytes(log_);
            // The log line names the block by its label and its object name.
            EXPECT_NE(test::readBytes(log_).find(what + " " + platform::SharedMemory::objectName(name) + ": "),
                      std::string::npos);
            ASSERT_TRUE(runner_.running()) << test::readBytes(log_);
            struct stat st {};
            // lstat does not follow a link, so a symlink left in place would fail the regular-file
            // check instead of passing through its target; the new block must also have mode 0600.
            ASSERT_EQ(lstat(p.c_str(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
            EXPECT_EQ(st.st_mode & 0777, 0600u);
            // The pictures must return after each action before the next action runs.
            EXPECT_TRUE(picturesCome()) << "the cell did not come back:\n" << test::readBytes(log_);
        }
    }
    EXPECT_EQ(test::readBytes(stranger), "not a block") << "a linked file is never written";
}
