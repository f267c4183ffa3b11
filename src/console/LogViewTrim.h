#pragma once
// LogViewTrim: what the console's log view does with its lines, without the
// widget. The media libraries' lines are appended and then the oldest lines
// go until the newest kMaxLines remain; the console's own lines (the start
// line, the output address, an error) are appended without trimming. Each
// call says what the view must do: remove lines from the top, then append.
// A burst larger than the view never reaches the view whole: only the lines
// that survive are appended. One thread (the GUI thread).

#include <QString>
#include <QStringList>

namespace tv {

class LogViewTrim {
public:
    static constexpr int kMaxLines = 100;

    struct Change {
        int removeFromTop = 0;
        QStringList append;
    };

    // One of the console's own lines.
    Change appendLine(const QString& line);
    // Lines of the media libraries' log, in order.
    Change appendLoggerLines(const QStringList& lines);

    int lineCount() const { return lines_; }

private:
    int lines_ = 0;
};

} // namespace tv
