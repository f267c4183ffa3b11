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
constexpr const char* kSyslogSocket = "/dev/log";

thread_local std::vector<std::string> scopeFields;

// The entry straight to the journal; false when it did not take it. The
// library counts a missing journal as success, so its socket is looked for
// first.
bool sendToJournal(std::vector<std::string> entry)
{
    if (::access(kJournalSocket, W_OK) != 0)
        return false;
    std::vector<iovec> parts;
    for (std::string& e : entry)
        parts.push_back({e.data(), e.size()});
    return sd_journal_sendv(parts.data(), static_cast<int>(parts.size())) >= 0;
}

// syslog(3) reports nothing, so false when there is no syslog socket.
bool sendToSyslog(const std::string& source, int priority, const std::string& text)
{
    if (::access(kSyslogSocket, W_OK) != 0)
        return false;
    // openlog keeps the ident pointer, so the string must stay alive while
    // it is in use: hold one per process and reopen under a lock.
    static std::mutex lock;
    static std::string ident;
    std::lock_guard guard(lock);
    if (ident != source) {
        closelog();
        ident = source;
        openlog(ident.c_str(), LOG_PID, LOG_USER);
    }
    syslog(priority, "%s", text.c_str());
    return true;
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

std::vector<std::string> journalEntry(const std::string& source, EventType type, const std::string& text,
                                      const std::vector<std::string>& fields)
{
    std::vector<std::string> entry{"MESSAGE=" + text, "PRIORITY=" + std::to_string(syslogPriority(type)),
                                   "SYSLOG_IDENTIFIER=" + source, "SYSLOG_PID=" + std::to_string(::getpid())};
    entry.insert(entry.end(), fields.begin(), fields.end());
    entry.insert(entry.end(), scopeFields.begin(), scopeFields.end());
    return entry;
}

void writeEventLog(const std::string& source, EventType type, const std::string& text,
                   const std::vector<std::string>& fields)
{
    const int priority = syslogPriority(type);
    const bool kept = sendToJournal(journalEntry(source, type, text, fields)) || sendToSyslog(source, priority, text);
    if (isJournalStream(STDERR_FILENO)) {
        if (!kept)
            fprintf(stderr, "%s%s: %s\n", journalPriorityPrefix(priority).c_str(), source.c_str(), text.c_str());
        return;
    }
    fprintf(stderr, "%s: %s: %s\n", source.c_str(), typeWord(type), text.c_str());
}

EventFieldsScope::EventFieldsScope(std::vector<std::string> fields) : before_(scopeFields.size())
{
    scopeFields.insert(scopeFields.end(), fields.begin(), fields.end());
}

EventFieldsScope::~EventFieldsScope()
{
    scopeFields.resize(before_);
}

} // namespace tv::platform
