#pragma once
// The system event log. Outside systemd: syslog(3) with the source name as
// ident, plus the same entry as one line on standard error for whoever
// watches the program. When standard error is the systemd journal's stream
// (a service) the entry goes to the journal itself (sd_journal_send), once,
// with its priority, the source as its identifier and the caller's fields
// (CELL=3, say); should the journal not take it, it goes to standard error
// with its priority prefix ("<4>"), which the journal's stream files the
// same way. So an entry is never lost for want of /dev/log. Callable from
// any thread; a failure to log is never reported.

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

} // namespace tv::platform
