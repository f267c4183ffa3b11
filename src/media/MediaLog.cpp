/*
 * Routes the media libraries' log output to one installed sink, joining the fragments a library
 * writes into whole lines. installMediaLog stores the sink under a lock and swaps the libraries'
 * callback; onLibraryLog, called on whichever thread logs, formats each fragment into a per-thread
 * buffer and, once the text ends in a newline, strips the line ends and hands the line, with its
 * first fragment's level, to a snapshot of the sink. setMediaLogPosition only sets the libraries'
 * level.
 */
#include "media/MediaLog.h"

#include "media/LibAV.h"

#include <cstdarg>
#include <memory>
#include <mutex>

namespace tv::media {

namespace {

std::mutex sinkLock;
// Held by shared_ptr, so a caller that copied it under the lock keeps its sink alive while
// installMediaLog replaces it.
std::shared_ptr<const MediaLogSink> sink;

// The libraries write a line in several calls; each thread gathers its own.
struct LineAssembly {
    std::string text;
    int level = AV_LOG_INFO;
    int printPrefix = 1;
};

void onLibraryLog(void* avcl, int level, const char* fmt, va_list args)
{
    // Filtered before formatting, so fragments above the level never join a line.
    if (level > av_log_get_level())
        return;
    thread_local LineAssembly line;
    char piece[1024];
    va_list copy;
    // Formatting consumes a va_list; the copy leaves the caller's args untouched.
    va_copy(copy, args);
    av_log_format_line2(avcl, level, fmt, copy, piece, sizeof piece, &line.printPrefix);
    va_end(copy);
    if (line.text.empty())
        line.level = level;
    line.text += piece;
    if (line.text.empty() || line.text.back() != '\n')
        return;
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r'))
        line.text.pop_back();
    // Copied under the lock and called outside it, so a slow sink neither holds up other threads'
    // logging nor installMediaLog.
    std::shared_ptr<const MediaLogSink> target;
    {
        std::lock_guard guard(sinkLock);
        target = sink;
    }
    if (target && *target && !line.text.empty())
        (*target)(line.level, line.text);
    line.text.clear();
}

} // namespace

void installMediaLog(MediaLogSink newSink)
{
    const bool on = static_cast<bool>(newSink);
    {
        std::lock_guard guard(sinkLock);
        sink = on ? std::make_shared<const MediaLogSink>(std::move(newSink)) : nullptr;
    }
    av_log_set_callback(on ? &onLibraryLog : &av_log_default_callback);
}

void setMediaLogPosition(int position)
{
    av_log_set_level(logLevelForPosition(position));
}

} // namespace tv::media
