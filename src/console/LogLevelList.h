#pragma once
// The console's log-level list: its items in order and the position a text
// stands for. Position p sets the media libraries' level 8 x p - 8
// (media::logLevelForPosition); -1 (a text that is no item) logs nothing.
// Pure; any thread.

#include <QString>
#include <QStringList>

namespace tv {

class LogLevelList {
public:
    static constexpr int kNoPosition = -1;

    // "Quiet", "Panic", "Fatal", "Error", "Warning", "Info", "Verbose",
    // "Debug", "Trace".
    static const QStringList& items();
    // The initial text of the list before a level is chosen.
    static QString placeholder() { return QStringLiteral("LogLevel"); }

    // The item equal to `text` (letter case ignored), or kNoPosition.
    static int positionOf(const QString& text);
    // A stored position, or kNoPosition when it names no item.
    static int validPosition(int stored);
};

} // namespace tv
