/*
 * Tests starting and ending child processes. Process::spawn returns an object whose poll, wait and
 * kill report an ExitStatus and reap the child. The free functions spawnProcess and replaceProcess
 * start a child with SpawnOptions or replace the running image. Most cases run a helper program
 * that acts on its first argument (exit, args, env, signals, fd, sleep, orphan-parent) and writes
 * what it saw to a file, which the test reads back line by line. Together they pin down exit
 * codes, argument passing without a shell, process group, parent-pid variable, output file,
 * priority, signal dispositions, inherited descriptors and death with the parent.
 */
#include "platform/EndProcess.h"
#include "platform/Process.h"
#include "support/ChildEnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using tv::platform::ExitStatus;
using tv::platform::Process;

namespace {

const std::string kChild = std::string(TILVARON_BIN_DIR) + "/platform_child";

std::string tempPath(const std::string& tag)
{
    // The pid and tag keep the files of parallel runs and of different tests apart.
    return testing::TempDir() + "tv_process_" + std::to_string(getpid()) + "_" + tag;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    // Lines come back without their newline. A missing file gives an empty vector, which the
    // polling loop below reads as not yet written.
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// 'Z' for a zombie, 0 when the process is gone.
char processState(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s;
    if (!std::getline(in, s))
        return 0;
    // The command name in /proc/pid/stat is in parentheses and may itself contain ')' or spaces,
    // so the last ')' is searched for. The state letter follows one space later, hence close + 2.
    auto close = s.rfind(')');
    return close == std::string::npos || close + 2 >= s.size() ? 0 : s[close + 2];
}

} // namespace

TEST(PlatformProcess, ExitCodesArriveThroughPoll)
{
    for (int code : {0, 4, 77}) {
        auto p = Process::spawn(kChild, {"exit", std::to_string(code)});
        ASSERT_TRUE(p) << p.error();
        const pid_t pid = p->pid();
        auto s = tv::test::waitForEnd(*p, std::chrono::seconds(20));
        ASSERT_TRUE(s);
        EXPECT_TRUE(s->exited);
        EXPECT_EQ(s->code, code);
        EXPECT_FALSE(p->running());
        // After the status has been taken once, the child is reaped. poll has nothing more to
        // report, and waitpid fails with ECHILD, so no zombie is kept for a second waiter.
        EXPECT_FALSE(p->poll()) << "a reaped child has no second status";
        errno = 0;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the child was reaped";
        EXPECT_EQ(errno, ECHILD);
    }
}

TEST(PlatformProcess, ArgumentsReachTheChildVerbatimWithoutAShell)
{
    const std::string file = tempPath("args");
    // A shell would change or split each of these: a space, a variable, quotes, separators, an
    // empty string and a glob. Each must arrive as given, one per output line.
    const std::vector<std::string> args = {"two words", "$HOME", "'quoted'", "a;b|c", "", "*"};
    std::vector<std::string> argv = {"args", file};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = Process::spawn(kChild, argv);
    ASSERT_TRUE(p) << p.error();
    auto s = p->wait();
    ASSERT_TRUE(s && s->exited && s->code == 0);
    EXPECT_EQ(readLines(file), args);
    std::remove(file.c_str());
}

TEST(PlatformProcess, ChildGetsOwnGroupAndParentPid)
{
    const std::string file = tempPath("env");
    // The helper writes three lines: the parent-pid variable, its real parent pid, and whether it
    // leads its own process group. Plain spawn gives this process's pid and a new group.
    auto p = Process::spawn(kChild, {"env", file});
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->wait());
    auto lines = readLines(file);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], std::to_string(getpid()));
    EXPECT_EQ(lines[1], std::to_string(getpid()));
    EXPECT_EQ(lines[2], "own-group");
    std::remove(file.c_str());
}

TEST(PlatformProcess, SpawnOptionsDecideGroupAndParentVariable)
{
    // A value we inherited ourselves is replaced for a child that is to die
    // with us, and handed down untouched otherwise.
    ASSERT_EQ(setenv(Process::kParentPidVariable, "4242", 1), 0);
    // One combination of the two options, with the variable and the group line it must produce.
    struct Case {
        tv::platform::SpawnOptions options;
        std::string parentVariable;
        std::string group;
    };
    const std::string self = std::to_string(getpid());
    // dieWithThisProcess decides the variable: with it the variable becomes this pid, and without
    // it the inherited 4242 passes through. newProcessGroup alone decides the group line. The real
    // parent is this process in every case.
    const Case cases[] = {
        {{true, true}, self, "own-group"},
        {{false, true}, "4242", "own-group"},
        {{true, false}, self, "shared-group"},
        {{false, false}, "4242", "shared-group"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.options.dieWithThisProcess) + std::to_string(c.options.newProcessGroup));
        const std::string file = tempPath("options");
        // spawnProcess returns only the pid, so the test reaps the child with waitpid itself.
        const pid_t pid = tv::platform::spawnProcess(kChild, {"env", file}, c.options);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        const auto lines = readLines(file);
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[0], c.parentVariable);
        EXPECT_EQ(lines[1], self);
        EXPECT_EQ(lines[2], c.group);
        std::remove(file.c_str());
    }
    unsetenv(Process::kParentPidVariable);
    // On failure spawnProcess returns the negated errno, here -ENOENT for a program that does not
    // exist.
    EXPECT_EQ(tv::platform::spawnProcess("/nonexistent/Player", {}), -ENOENT);
}

// A child's output can go to a file of ours: both streams, appended, the
// file private; its input is empty.
TEST(PlatformProcess, OutputFileTakesBothStreamsAndTheEnvironmentIsAdded)
{
    const std::string log = tempPath("output");
    // Removed first because the output file is appended to, so a leftover from an earlier run
    // would add lines.
    std::remove(log.c_str());
    tv::platform::SpawnOptions options;
    options.outputFile = log;
    options.environment = {"TV_SPAWN_TEST=from the parent"};
    // The first script prints the added variable, writes to stderr and tries to read stdin. With
    // empty input, read fails and "no input" is printed. The second run shows the file is appended
    // to, not truncated.
    for (const char* script : {"echo \"out $TV_SPAWN_TEST\"; echo err >&2; read line || echo no input",
                               "echo again"}) {
        const pid_t pid = tv::platform::spawnProcess("/bin/sh", {"-c", script}, options);
        ASSERT_GT(pid, 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
    EXPECT_EQ(readLines(log), (std::vector<std::string>{"out from the parent", "err", "no input", "again"}));
    struct stat st {};
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    // The output file is created private to the user, mode 0600.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::remove(log.c_str());
}

TEST(PlatformProcess, ChildCanRunAtALowerPriority)
{
    errno = 0;
    // getpriority can legitimately return -1, so errno is cleared and checked instead of the
    // return value.
    const int own = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);
    for (const int lower : {0, 5, 40}) {
        SCOPED_TRACE(lower);
        tv::platform::SpawnOptions options;
        options.lowerPriority = lower;
        const pid_t pid = tv::platform::spawnProcess("/bin/sleep", {"30"}, options);
        ASSERT_GT(pid, 0);
        errno = 0;
        // Niceness stops at 19: from 0, lowering by 40 gives 19, not 40. A lower of 0 leaves the
        // child at this process's own value.
        EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(pid)), std::min(own + lower, 19));
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
    }
}

TEST(PlatformProcess, ChildStartsWithDefaultSignalDispositions)
{
    // What this process ignores or handles, a child must not inherit.
    struct sigaction ignore {};
    // SIGINT, SIGTERM, SIGPIPE and SIGHUP are ignored here during the spawn. Ignored dispositions
    // survive exec, so the child reports "default" for each only if spawn resets them.
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved[4];
    const int sigs[4] = {SIGINT, SIGTERM, SIGPIPE, SIGHUP};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(sigaction(sigs[i], &ignore, &saved[i]), 0);
    const std::string file = tempPath("signals");
    auto p = Process::spawn(kChild, {"signals", file});
    // Restored right after spawn, before any assertion could return early, so the rest of the
    // suite keeps the original dispositions.
    for (int i = 0; i < 4; ++i)
        sigaction(sigs[i], &saved[i], nullptr);
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->wait());
    EXPECT_EQ(readLines(file), std::vector<std::string>(4, "default"));
    std::remove(file.c_str());
}

TEST(PlatformProcess, OnlyTheStandardStreamsAreInherited)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0); // deliberately without close-on-exec
    const std::string file = tempPath("fd");
    // The child checks whether descriptor fds[1] is open in itself. Without close-on-exec, that
    // pipe end is inherited unless spawn closes every descriptor above 2.
    auto p = Process::spawn(kChild, {"fd", std::to_string(fds[1]), file});
    ASSERT_TRUE(p) << p.error();
    ASSERT_TRUE(p->wait());
    EXPECT_EQ(readLines(file), std::vector<std::string>{"closed"});
    // Descriptor 2 is the control case: standard error must still be open in the child.
    auto q = Process::spawn(kChild, {"fd", "2", file});
    ASSERT_TRUE(q) << q.error();
    ASSERT_TRUE(q->wait());
    EXPECT_EQ(readLines(file), std::vector<std::string>{"open"});
    close(fds[0]);
    close(fds[1]);
    std::remove(file.c_str());
}

TEST(PlatformProcess, MissingProgramIsASystemError)
{
    auto p = Process::spawn("/nonexistent/Player", {});
    ASSERT_FALSE(p);
    // The error text starts with the system error code, 2 here.
    EXPECT_EQ(p.error().rfind("System Error.  Code: 2.\n", 0), 0u) << p.error();
}

TEST(PlatformProcess, KillEndsAndReapsARunningChild)
{
    auto p = Process::spawn(kChild, {"sleep", "60"});
    ASSERT_TRUE(p) << p.error();
    const pid_t pid = p->pid();
    // poll returns no status while the child still runs.
    EXPECT_FALSE(p->poll()) << "still running";
    // kill sends SIGKILL and reaps, returning a status with the signal set. processState returning
    // 0 means the /proc entry is gone, so no zombie remains. A second kill finds no child and
    // returns nothing.
    auto s = p->kill();
    ASSERT_TRUE(s);
    EXPECT_FALSE(s->exited);
    EXPECT_EQ(s->signal, SIGKILL);
    EXPECT_EQ(processState(pid), 0) << "no zombie left";
    EXPECT_FALSE(p->kill()) << "killing twice does nothing";
}

TEST(PlatformProcess, ChildDiesWithItsParent)
{
    const std::string file = tempPath("orphan");
    auto parent = Process::spawn(kChild, {"orphan-parent", file});
    ASSERT_TRUE(parent) << parent.error();
    std::vector<std::string> lines;
    // The middle process writes its own child's pid to the file. The loop waits up to about 20 s
    // for that line.
    for (int i = 0; i < 2000 && lines.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lines = readLines(file);
    }
    ASSERT_EQ(lines.size(), 1u) << "the middle process never started its child";
    const pid_t grandchild = std::stoi(lines[0]);
    ASSERT_GT(grandchild, 0);
    // Give the grandchild time to ask for the signal, then end its parent.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Ending the middle process must end the grandchild too, through the signal the grandchild
    // asked for on its parent's death.
    parent->kill();
    char state = 'S';
    // A zombie counts as ended: the grandchild is then reparented and may sit in state Z until its
    // new parent reaps it.
    for (int i = 0; i < 2000; ++i) {
        state = processState(grandchild);
        if (state == 0 || state == 'Z')
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(state == 0 || state == 'Z') << "grandchild still running, state " << state;
    // Ends a grandchild that survived, so a failed check leaves no stray process behind.
    if (state != 0 && state != 'Z')
        ::kill(grandchild, SIGKILL);
    std::remove(file.c_str());
}

// The restart in place: the new image runs in the same process, with the
// arguments it was given, no descriptor of the old one but 0, 1 and 2 (not
// even one opened without close-on-exec) and no signal blocked. The mask is
// read with the shell's own built-ins: while it waits for a child (grep, say)
// the shell itself blocks every signal, which is not what was inherited.
TEST(PlatformProcess, ReplaceProcessKeepsThePidAndLeavesNothingOpen)
{
    const std::string out = tempPath("replace");
    // Forked so that replaceProcess replaces the child, not the test process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Opened without close-on-exec, so if it is closed in the new image, replaceProcess is the
        // only reason.
        const int leaked = ::open("/dev/null", O_RDONLY); // no O_CLOEXEC
        // SIGUSR1 is blocked before the exec, and the new image must still see an empty mask.
        sigset_t usr1;
        sigemptyset(&usr1);
        sigaddset(&usr1, SIGUSR1);
        ::pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
        // The script writes four lines: its pid ($$), whether the leaked descriptor is still open,
        // its own SigBlk status line, and $1. After the script come $0 "sh" and $1 "two words", so
        // the last line shows that an argument containing a space arrives whole.
        const std::string script = "{ echo $$; [ -e /proc/$$/fd/" + std::to_string(leaked)
                                   + " ] && echo open || echo closed; while read -r k v; do [ \"$k\" = SigBlk: ] && echo \"$k $v\"; done < /proc/$$/status; echo \"$1\"; } > '"
                                   + out + "'";
        // replaceProcess returns only on failure. The child then ends with 99, which the exit-code
        // check rejects.
        tv::platform::replaceProcess("/bin/sh", "sh", {"-c", script, "sh", "two words"});
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const auto lines = readLines(out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], std::to_string(pid));
    EXPECT_EQ(lines[1], "closed");
    // SigBlk holds the blocked mask in hexadecimal. The line may contain only the label,
    // whitespace and zeros, meaning nothing is blocked.
    EXPECT_EQ(lines[2].find_first_not_of("SigBlk:\t 0"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3], "two words");
    std::remove(out.c_str());
}

TEST(PlatformProcess, ReplaceProcessWithAMissingProgramSaysWhy)
{
    // replaceProcess returns a message only when the exec fails, naming the program and the
    // system's reason.
    const std::string why = tv::platform::replaceProcess("/nonexistent/tilvaron-run", "x", {});
    EXPECT_NE(why.find("/nonexistent/tilvaron-run"), std::string::npos) << why;
    EXPECT_NE(why.find("No such file"), std::string::npos) << why;
}
