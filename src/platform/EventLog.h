#pragma once
// The system event log: syslog(3) with the source name as ident (error →
// LOG_ERR, information → LOG_INFO), plus the same entry as one line on
// standard error for whoever watches the program. When standard error is
// the systemd journal's stream (a service), the syslog entry alone is
// written: it reaches the journal once, with its priority, the source as its
// identifier and the writing process's id, where a second copy on standard
// error would only repeat it. Callable from any thread; a failure to log is
// never reported.

#include <string>

namespace tv::platform {

enum class EventType { Error, Information };

void writeEventLog(const std::string& source, EventType type, const std::string& text);

} // namespace tv::platform
