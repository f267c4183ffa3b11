#pragma once
// The one way into the system event log: WriteEventLog writes one entry
// under the program's identifier, the same for every entry of one program
// (the installed program's file name: "tilvaron-run", "Tilvaron"; the
// Player names itself "TilvaronPlayer"); logEvent(source, ...) names the
// source itself. Any thread; a failure to log is not reported.

#include "platform/EventLog.h"

#include <cstdint>
#include <string>

namespace tv {

// Event types as callers pass them.
inline constexpr std::uint16_t kEventLogSuccess = 0x0000;
inline constexpr std::uint16_t kEventLogError = 0x0001;
inline constexpr std::uint16_t kEventLogWarning = 0x0002;
inline constexpr std::uint16_t kEventLogInformation = 0x0004;
// Ours: worth knowing, not wrong (an alarm cleared).
inline constexpr std::uint16_t kEventLogNotice = 0x0100;

// Error, warning and notice entries keep their kind, every other type is
// information.
platform::EventType eventLogKind(std::uint16_t eventType);

void logEvent(const std::string& source, const std::string& message, std::uint16_t eventType);

void WriteEventLog(const std::string& message, std::uint16_t eventType);

// The identifier entries carry: the one set below, else the program file's
// name with its extension.
std::string eventSourceName();
// Names the program in the log; once, at start, before other threads.
void setEventSourceName(std::string name);

} // namespace tv
