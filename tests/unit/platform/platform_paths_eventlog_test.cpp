/*
 * Tests path lookups and event logging. programFile and programFolder locate the running test
 * binary, and configFolder resolves the configuration folder from XDG_CONFIG_HOME, then HOME.
 * writeEventLog echoes an entry to standard error as one line, except when standard error is
 * itself the journal and the entry was taken elsewhere. isJournalStream decides that by comparing
 * a descriptor's device and inode with a JOURNAL_STREAM value. journalPriorityPrefix gives the
 * line prefix for a syslog priority. journalEntry builds the field list, appending the fields of
 * EventFieldsScope objects open on the calling thread.
 */
#include "platform/EventLog.h"
#include "platform/JournalStream.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace tv::platform;

TEST(PlatformPaths, ProgramFolderHoldsTheRunningProgram)
{
    const std::string file = programFile();
    const std::string folder = programFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    // rfind starting at position 0 can only match at the start, so 0 means the folder is a prefix
    // of the file path.
    EXPECT_EQ(file.rfind(folder, 0), 0u);
    EXPECT_EQ(file.substr(folder.size()), "platform_paths_eventlog_test");
}

TEST(PlatformPaths, ConfigFolderFollowsXdgThenHome)
{
    // The value is copied because a pointer from getenv may not stay valid once setenv changes the
    // same variable. It is put back at the end so later tests see the environment unchanged.
    const char* savedXdg = std::getenv("XDG_CONFIG_HOME");
    const std::string keepXdg = savedXdg ? savedXdg : "";
    setenv("XDG_CONFIG_HOME", "/tmp/tv-config", 1);
    EXPECT_EQ(configFolder(), "/tmp/tv-config/");
    // With or without a trailing slash, the result ends in exactly one.
    setenv("XDG_CONFIG_HOME", "/tmp/tv-config/", 1);
    EXPECT_EQ(configFolder(), "/tmp/tv-config/");
    unsetenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    // Checked only when HOME is set and not empty. A HOME already ending in '/' gets no second
    // slash.
    if (home && *home) {
        const std::string h = home;
        EXPECT_EQ(configFolder(), h + (h.back() == '/' ? "" : "/") + ".config/");
    }
    if (savedXdg)
        setenv("XDG_CONFIG_HOME", keepXdg.c_str(), 1);
}

TEST(PlatformEventLog, EntryAlsoReachesStandardErrorAsOneLine)
{
    // CaptureStderr redirects descriptor 2 until GetCapturedStderr is called. Each line is the
    // identifier, the lower-case type name and the message.
    testing::internal::CaptureStderr();
    writeEventLog("TilvaronTest", EventType::Error, "Player not started");
    writeEventLog("TilvaronTest", EventType::Warning, "Cell 2 is FROZEN");
    writeEventLog("TilvaronTest", EventType::Notice, "Cell 2 is live again");
    writeEventLog("TilvaronTest", EventType::Information, "Restarted");
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "TilvaronTest: error: Player not started\nTilvaronTest: warning: Cell 2 is FROZEN\n"
                   "TilvaronTest: notice: Cell 2 is live again\nTilvaronTest: information: Restarted\n");
}

TEST(PlatformJournalStream, OnlyTheDescriptorSystemdNamedIsTheJournal)
{
    // mkstemp fills in the X characters in place and opens the file, giving a descriptor with a
    // known device and inode.
    char name[] = "/tmp/tv-journal-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // Built in the device:inode decimal form, so this file's own descriptor passes as the journal.
    const std::string stream = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    EXPECT_TRUE(isJournalStream(fd, stream));
    // Rejected values: an unset value, an empty one, one that does not parse, one with trailing
    // characters, and one with the right device but another inode.
    for (const std::optional<std::string>& value :
         std::initializer_list<std::optional<std::string>>{std::nullopt, "", "garbage", stream + "x",
                                                           std::to_string(st.st_dev) + ":1"})
        EXPECT_FALSE(isJournalStream(fd, value)) << value.value_or("(unset)");
    ::close(fd);
    ::unlink(name);
    // The prefix is the syslog priority number in angle brackets: LOG_ERR is 3 and LOG_INFO is 6.
    EXPECT_EQ(journalPriorityPrefix(LOG_ERR), "<3>");
    EXPECT_EQ(journalPriorityPrefix(LOG_INFO), "<6>");
}

// Under systemd standard error is the journal: the entry goes to the journal
// once, not a second time as a line on standard error; where the journal
// does not take it (no journal socket: a container, say) it is that line
// with its priority prefix, so it is never lost.
TEST(PlatformEventLog, UnderTheJournalTheEntryIsWrittenOnce)
{
    testing::internal::CaptureStderr();
    struct stat st {};
    // JOURNAL_STREAM is set to the captured stream's own device and inode, so the warning is
    // treated as going to the journal. It is unset before the error entry, which is therefore
    // echoed as a plain line.
    ASSERT_EQ(::fstat(STDERR_FILENO, &st), 0);
    ::setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino)).c_str(), 1);
    writeEventLog("TilvaronTest", EventType::Warning, "Time out error!", {"CELL=3"});
    ::unsetenv("JOURNAL_STREAM");
    writeEventLog("TilvaronTest", EventType::Error, "Port 1 is inuse!");
    // Neither a journal nor syslog to take it: the prefixed line.
    const bool taken = ::access("/run/systemd/journal/socket", W_OK) == 0 || ::access("/dev/log", W_OK) == 0;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(taken ? "" : "<4>TilvaronTest: Time out error!\n") +
                  "TilvaronTest: error: Port 1 is inuse!\n");
}

// What an entry is about reaches the journal as fields: the caller's, then
// those of the scopes open on this thread (and only this thread's).
TEST(PlatformEventLog, JournalEntryCarriesTheCallersAndTheScopesFields)
{
    // journalEntry adds the process id as SYSLOG_PID after the identifier in every case shown
    // here.
    const std::string pid = "SYSLOG_PID=" + std::to_string(::getpid());
    const EventFieldsScope cell({"CELL=3"});
    {
        const EventFieldsScope state({"STATE=FROZEN", "ALARM=raised"});
        // Field order: message, priority, identifier and pid, then the caller's fields, then the
        // scopes' fields from the outer scope to the inner one.
        EXPECT_EQ(journalEntry("tilvaron-run", EventType::Warning, "Cell 3: FROZEN raised", {"SOURCE=2"}),
                  (std::vector<std::string>{"MESSAGE=Cell 3: FROZEN raised", "PRIORITY=4", "SYSLOG_IDENTIFIER=tilvaron-run",
                                            pid, "SOURCE=2", "CELL=3", "STATE=FROZEN", "ALARM=raised"}));
        std::vector<std::string> elsewhere;
        // A new thread has no scopes open, so its entry holds only the four fixed fields.
        std::thread([&] { elsewhere = journalEntry("x", EventType::Notice, "t", {}); }).join();
        EXPECT_EQ(elsewhere, (std::vector<std::string>{"MESSAGE=t", "PRIORITY=5", "SYSLOG_IDENTIFIER=x", pid}));
    }
    // Once the inner scope's block has ended, its fields are gone, while the outer CELL=3 remains.
    EXPECT_EQ(journalEntry("x", EventType::Error, "t", {}),
              (std::vector<std::string>{"MESSAGE=t", "PRIORITY=3", "SYSLOG_IDENTIFIER=x", pid, "CELL=3"}));
}
