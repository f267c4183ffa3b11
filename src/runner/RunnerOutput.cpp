/*
 * Routes the engine's status texts, heartbeats, media log lines and run ends to the two line sinks
 * and, when one is given, to the service manager. status() parses each text as a whole integer to
 * tell frame counts from other texts, and in journal mode it throttles only the counts. progress()
 * turns each new frame count into a service status and sends a keep-alive only for delivered
 * pictures. started() and ended() give the ready, reloading and stopping notices.
 */
#include "runner/RunnerOutput.h"

#include "engine/LiveWatchdog.h"
#include "platform/JournalStream.h"
#include "platform/ServiceNotify.h"

#include <syslog.h>

#include <charconv>
#include <cstdio>
#include <ctime>

namespace tv {

namespace {

// The media libraries' levels (AV_LOG_*) as syslog priorities.
int syslogPriorityOf(int mediaLevel)
{
    // Each level goes to the first threshold it does not exceed; e.g. 20 is above 16 and at most
    // 24, so LOG_WARNING, and anything above 24 is LOG_INFO.
    if (mediaLevel <= 0)
        return LOG_ALERT;   // panic
    if (mediaLevel <= 8)
        return LOG_CRIT;    // fatal
    if (mediaLevel <= 16)
        return LOG_ERR;     // error
    if (mediaLevel <= 24)
        return LOG_WARNING; // warning
    return LOG_INFO;
}

} // namespace

RunnerOutput::RunnerOutput(RunnerStreams streams, const platform::ServiceNotify* service)
    : streams_(std::move(streams)), service_(service)
{
}

std::string RunnerOutput::timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // "%H:%M:%S " is nine characters, so 16 bytes leave room for the terminator.
    char stamp[16];
    std::strftime(stamp, sizeof stamp, "%H:%M:%S ", &tm);
    return stamp;
}

bool RunnerOutput::isFrameCount(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    // The digits must fill the whole text and carry no sign, so "12x" or "-5" is never a frame
    // count.
    return !text.empty() && text[0] != '-' && ec == std::errc() && at == end && value >= LiveWatchdog::kReportBelow;
}

bool RunnerOutput::isCountdown(const std::string& text)
{
    long long value = 0;
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, value);
    // The same whole-text parse, but the value must be below the report threshold.
    return !text.empty() && ec == std::errc() && at == end && value < LiveWatchdog::kReportBelow;
}

void RunnerOutput::statusLine(const std::string& text)
{
    if (streams_.out)
        streams_.out(streams_.journal ? text : timeStamp() + text);
}

void RunnerOutput::line(const std::string& text)
{
    statusLine(text);
}

void RunnerOutput::status(const std::string& text)
{
    if (!isFrameCount(text)) {
        statusLine(text);
        if (service_)
            service_->status(isCountdown(text) ? "No progress: the watchdog counts " + text : text);
        return;
    }
    if (streams_.journal) {
        const auto now = streams_.now();
        // The first count is always shown; e.g. with a count every second, one line per
        // kJournalFrameCountInterval passes, through the injectable clock.
        if (frameCountShown_ && now - frameCountAt_ < kJournalFrameCountInterval)
            return;
        frameCountShown_ = true;
        frameCountAt_ = now;
    }
    statusLine(text);
}

void RunnerOutput::progress(const ProgressSnapshot& p)
{
    // lastFrames_ starts at -1, so a first heartbeat at frame 0 passes; equal or lower counts are
    // ignored.
    if (p.frames <= lastFrames_)
        return;
    lastFrames_ = p.frames;
    if (!service_)
        return;
    char text[96];
    std::snprintf(text, sizeof text, "Encoding: frame %lld, %.1f frames/s", static_cast<long long>(p.frames),
                  p.outputFps);
    service_->status(text);
    // Pictures that reach no output keep nobody's wall going.
    if (p.delivered)
        service_->watchdog();
}

void RunnerOutput::mediaLine(const MediaLogLine& line)
{
    if (!streams_.err)
        return;
    const std::string text = line.text.toStdString();
    streams_.err(streams_.journal ? platform::journalPriorityPrefix(syslogPriorityOf(line.level)) + text : text);
}

void RunnerOutput::started()
{
    if (service_)
        service_->ready();
}

void RunnerOutput::ended(const RunEnd& end)
{
    // The process goes on, so the service hears reloading instead of stopping and no exit code is
    // added.
    if (end.restartInPlace) {
        // The same process goes on with a new run: no exit to announce.
        if (service_) {
            service_->status(end.reason);
            service_->reloading();
        }
        statusLine(end.reason);
        return;
    }
    // E.g. reason "Input ended" with code 0 gives "Input ended (exit code 0)".
    const std::string text = end.reason + " (exit code " + std::to_string(end.exitCode) + ")";
    if (service_) {
        service_->status(text);
        service_->stopping();
    }
    statusLine(text);
}

} // namespace tv
