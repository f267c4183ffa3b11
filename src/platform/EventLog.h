#pragma once
// The system event log. An entry goes to the systemd journal itself where
// its socket is there (sd_journal_send: its priority, the source as its
// identifier and the fields of the caller and of the thread's
// EventFieldsScope, CELL=3 say), else to syslog(3) where /dev/log is there.
// Outside a service the same entry is also one line on standard error for
// whoever watches the program. When standard error is the journal's stream
// (a service) that line is written only when neither took the entry, with
// its priority prefix ("<4>"), which the journal's stream files the same
// way. So an entry is never lost for want of a journal or of /dev/log.
// Callable from any thread; a failure to log is never reported.

#include <string>
#include <vector>

namespace tv::platform {

// Error: a failure (LOG_ERR); Warning: something is wrong but the work goes
// on, an alarm raised (LOG_WARNING); Notice: worth knowing, an alarm cleared
// (LOG_NOTICE); Information: the course of a run (LOG_INFO).
enum class EventType { Error, Warning, Notice, Information };

int syslogPriority(EventType type);

// `fields`: extra journal fields, "NAME=value" with NAME in upper case
// (only the journal keeps them).
void writeEventLog(const std::string& source, EventType type, const std::string& text,
                   const std::vector<std::string>& fields = {});

// The journal's fields of one entry: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER,
// SYSLOG_PID, then `fields`, then those of the thread's EventFieldsScope.
std::vector<std::string> journalEntry(const std::string& source, EventType type, const std::string& text,
                                      const std::vector<std::string>& fields);

// Fields ("NAME=value") that every entry this thread writes carries while
// the scope lasts, so that an event told through layers that pass only its
// text (a cell's alarm) still says what it is about. Scopes nest.
class EventFieldsScope {
public:
    explicit EventFieldsScope(std::vector<std::string> fields);
    ~EventFieldsScope();
    EventFieldsScope(const EventFieldsScope&) = delete;
    EventFieldsScope& operator=(const EventFieldsScope&) = delete;

private:
    std::size_t before_;
};

} // namespace tv::platform
