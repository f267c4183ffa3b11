/*
 * Compares the device and inode pair in JOURNAL_STREAM with fstat() of the descriptor, and builds
 * the "<N>" priority prefix for journal lines.
 */
#include "platform/JournalStream.h"

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>

namespace tv::platform {

bool isJournalStream(int fd, const std::optional<std::string>& journalStream)
{
    if (!journalStream || journalStream->empty())
        return false;
    unsigned long long device = 0, inode = 0;
    char tail = 0;
    // Exactly two conversions are required: a trailing character, as in "8:12x", fills tail and
    // makes the count 3, so it is rejected.
    if (std::sscanf(journalStream->c_str(), "%llu:%llu%c", &device, &inode, &tail) != 2)
        return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    return static_cast<unsigned long long>(st.st_dev) == device && static_cast<unsigned long long>(st.st_ino) == inode;
}

bool isJournalStream(int fd)
{
    const char* value = std::getenv("JOURNAL_STREAM");
    return isJournalStream(fd, value ? std::optional<std::string>(value) : std::nullopt);
}

std::string journalPriorityPrefix(int syslogPriority)
{
    // Clamped to 0-7: -1 gives "<0>" and 9 gives "<7>".
    const int p = syslogPriority < 0 ? 0 : (syslogPriority > 7 ? 7 : syslogPriority);
    return "<" + std::to_string(p) + ">";
}

} // namespace tv::platform
