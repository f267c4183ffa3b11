#pragma once
// The media libraries' log: every line the libraries write at or below the
// chosen level goes, as one complete line, to the one sink the program
// installs (the console's log view and the headless runner reach it through
// the engine's bridge), instead of the libraries' own printing.
//
// The level is the console's list position p, mapped to the libraries'
// levels as 8 x p - 8: quiet (-8), panic (0), fatal (8), error (16), warning
// (24), info (32), verbose (40), debug (48), trace (56); no position (-1)
// gives -16, below quiet, and nothing is logged.
//
// The sink is called on the thread that logs (any encoder, input or filter
// thread) and must only hand the line on. Install and set the level on the
// main thread; the libraries' log state is process-wide.

#include <functional>
#include <string>

namespace tv::media {

inline constexpr int kNoLogPosition = -1;

constexpr int logLevelForPosition(int position) { return 8 * position - 8; }

using MediaLogSink = std::function<void(int level, const std::string& line)>;

// Replaces the libraries' printing with `sink` (an empty sink restores it).
void installMediaLog(MediaLogSink sink);
// The libraries' level (av_log_set_level) for the list position.
void setMediaLogPosition(int position);

} // namespace tv::media
