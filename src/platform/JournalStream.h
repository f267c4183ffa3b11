#pragma once
// Whether a descriptor is the systemd journal's stream: systemd names the
// stream it connects a service's standard output and error to in
// JOURNAL_STREAM ("<device>:<inode>"), and a descriptor that is that stream
// is the journal, while one redirected elsewhere (a file, a pipe) is not.
// Lines written there are already journal entries; a line that starts with
// "<N>" (a syslog priority 0-7) gets that priority. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace tv::platform {

// `journalStream` is the value of JOURNAL_STREAM (nothing when unset).
bool isJournalStream(int fd, const std::optional<std::string>& journalStream);
// The same with the process environment.
bool isJournalStream(int fd);

// The prefix that gives a line written to the journal's stream its syslog
// priority (LOG_ERR gives "<3>").
std::string journalPriorityPrefix(int syslogPriority);

} // namespace tv::platform
