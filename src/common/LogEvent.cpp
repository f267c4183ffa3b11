/*
 * Sends entries to the platform event log under one source name and maps the callers' numeric
 * types onto the platform's kinds. The name is worked out on first use and can be replaced at
 * start-up.
 */
#include "common/LogEvent.h"

#include "platform/EventLog.h"
#include "platform/Paths.h"

namespace tv {

namespace {

std::string& sourceName()
{
    // The first call takes the program file's name after its last slash: "/usr/bin/tilvaron-run"
    // gives "tilvaron-run".
    static std::string name = [] {
        const std::string file = platform::programFile();
        const size_t slash = file.rfind('/');
        return slash == std::string::npos ? file : file.substr(slash + 1);
    }();
    return name;
}

} // namespace

std::string eventSourceName()
{
    return sourceName();
}

void setEventSourceName(std::string name)
{
    sourceName() = std::move(name);
}

platform::EventType eventLogKind(std::uint16_t eventType)
{
    switch (eventType) {
    case kEventLogError: return platform::EventType::Error;
    case kEventLogWarning: return platform::EventType::Warning;
    case kEventLogNotice: return platform::EventType::Notice;
    // kEventLogSuccess, kEventLogInformation and any unknown value land here.
    default: return platform::EventType::Information;
    }
}

void logEvent(const std::string& source, const std::string& message, std::uint16_t eventType)
{
    platform::writeEventLog(source, eventLogKind(eventType), message);
}

void WriteEventLog(const std::string& message, std::uint16_t eventType)
{
    logEvent(sourceName(), message, eventType);
}

} // namespace tv
