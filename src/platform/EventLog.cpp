#include "platform/EventLog.h"

#include "platform/JournalStream.h"

#include <systemd/sd-journal.h>

#include <mutex>
#include <stdio.h>
#include <sys/uio.h>
#include <syslog.h>
#include <unistd.h>

namespace tv::platform {

namespace {

const char* typeWord(EventType type)
{
    switch (type) {
    case EventType::Error: return "error";
    case EventType::Warning: return "warning";
    case EventType::Notice: return "notice";
    case EventType::Information: break;
    }
    return "information";
}

constexpr const char* kJournalSocket = "/run/systemd/journal/socket";

// The entry straight to the journal; false when it did not take it. The
// library counts a missing journal as success, so its socket is looked for
// first.
bool sendToJournal(const std::string& source, int priority, const std::string& text,
                   const std::vector<std::string>& fields)
{
    if (::access(kJournalSocket, W_OK) != 0)
        return false;
    std::vector<std::string> entry{"MESSAGE=" + text, "PRIORITY=" + std::to_string(priority),
                                   "SYSLOG_IDENTIFIER=" + source, "SYSLOG_PID=" + std::to_string(::getpid())};
    entry.insert(entry.end(), fields.begin(), fields.end());
    std::vector<iovec> parts;
    for (std::string& e : entry)
        parts.push_back({e.data(), e.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

} // namespace

int syslogPriority(EventType type)
{
    switch (type) {
    case EventType::Error: return LOG_ERR;
    case EventType::Warning: return LOG_WARNING;
    case EventType::Notice: return LOG_NOTICE;
    case EventType::Information: break;
    }
    return LOG_INFO;
}

void writeEventLog(const std::string& source, EventType type, const std::string& text,
                   const std::vector<std::string>& fields)
{
    const int priority = syslogPriority(type);
    if (isJournalStream(STDERR_FILENO)) {
        if (!sendToJournal(source, priority, text, fields))
            fprintf(stderr, "%s%s: %s\n", journalPriorityPrefix(priority).c_str(), source.c_str(), text.c_str());
        return;
    }
    {
        // openlog keeps the ident pointer, so the string must stay alive
        // while it is in use: hold one per process and reopen under a lock.
        static std::mutex lock;
        static std::string ident;
        std::lock_guard guard(lock);
        if (ident != source) {
            closelog();
            ident = source;
            openlog(ident.c_str(), LOG_PID, LOG_USER);
        }
        syslog(priority, "%s", text.c_str());
    }
    fprintf(stderr, "%s: %s: %s\n", source.c_str(), typeWord(type), text.c_str());
}

} // namespace tv::platform
