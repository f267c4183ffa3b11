// The log view's trimming and the log-level list, without a window.

#include "console/LogLevelList.h"
#include "console/LogViewTrim.h"
#include "media/MediaLog.h"

#include <gtest/gtest.h>

#include <deque>

using namespace tv;

namespace {

// Gives the texts of the numbers from to from+count-1, so the front and back lines can be checked.
QStringList numbered(int from, int count)
{
    QStringList lines;
    for (int i = from; i < from + count; ++i)
        lines.push_back(QString::number(i));
    return lines;
}

// Applies the changes to a list the way the window applies them to its view.
struct View {
    std::deque<QString> lines;
    // Removes before appending, because removeFromTop counts only lines already in the view.
    void apply(const LogViewTrim::Change& c)
    {
        for (int i = 0; i < c.removeFromTop; ++i)
            lines.pop_front();
        for (const QString& l : c.append)
            lines.push_back(l);
    }
};

} // namespace

TEST(LogViewTrim, KeepsTheNewestHundredLoggerLinesWhateverTheBatches)
{
    // Batch sizes -> the view ends with the newest 100 of everything.
    const std::vector<std::vector<int>> plans = {{150}, {1000}, {60, 60, 60}, {99, 1, 1}, {1, 200, 3}};
    // Whether the lines come in one batch of 1000 or as 99, 1, 1, the view ends with the last
    // kMaxLines numbers.
    for (const auto& plan : plans) {
        LogViewTrim trim;
        View view;
        int next = 0;
        for (int size : plan) {
            view.apply(trim.appendLoggerLines(numbered(next, size)));
            next += size;
        }
        ASSERT_EQ(view.lines.size(), std::min<size_t>(next, LogViewTrim::kMaxLines));
        EXPECT_EQ(trim.lineCount(), static_cast<int>(view.lines.size()));
        EXPECT_EQ(view.lines.back(), QString::number(next - 1));
        EXPECT_EQ(view.lines.front(), QString::number(next - static_cast<int>(view.lines.size())));
    }
}

TEST(LogViewTrim, OwnLinesDoNotTrimButCountForTheNextLoggerLine)
{
    LogViewTrim trim;
    View view;
    view.apply(trim.appendLoggerLines(numbered(0, 100)));
    // Own lines are appended without trimming, so the view can go past 100, here to 102.
    view.apply(trim.appendLine("Started at : x"));
    view.apply(trim.appendLine("Output : y"));
    EXPECT_EQ(view.lines.size(), 102u);
    // A burst larger than the view: only what survives is appended.
    const auto change = trim.appendLoggerLines(numbered(1000, 150));
    // All 102 lines are removed, and of the 150 new ones only 1050..1149 are appended.
    EXPECT_EQ(change.removeFromTop, 102);
    EXPECT_EQ(change.append.size(), 100);
    view.apply(change);
    EXPECT_EQ(view.lines.front(), "1050");
    // An empty batch leaves a full view as it is.
    view.apply(trim.appendLoggerLines({}));
    EXPECT_EQ(view.lines.size(), 100u);
}

TEST(LogLevelList, PositionsAndTheLibrariesLevels)
{
    // Positions 0..8 give the av log levels -8 to 56 in steps of 8. Names match ignoring case, and
    // any other text gives position -1, which maps to -16.
    const struct {
        const char* text;
        int position;
        int avLevel;
    } cases[] = {{"Quiet", 0, -8},   {"Panic", 1, 0},    {"Fatal", 2, 8},   {"Error", 3, 16},  {"Warning", 4, 24},
                 {"Info", 5, 32},    {"Verbose", 6, 40}, {"Debug", 7, 48},  {"Trace", 8, 56},  {"info", 5, 32},
                 {"LogLevel", -1, -16}, {"loud", -1, -16}, {"", -1, -16}};
    for (const auto& c : cases) {
        EXPECT_EQ(LogLevelList::positionOf(c.text), c.position) << c.text;
        EXPECT_EQ(media::logLevelForPosition(c.position), c.avLevel) << c.text;
    }
    // Only positions 0..8 are valid; anything else gives -1.
    EXPECT_EQ(LogLevelList::items().size(), 9);
    EXPECT_EQ(LogLevelList::validPosition(5), 5);
    EXPECT_EQ(LogLevelList::validPosition(9), -1);
    EXPECT_EQ(LogLevelList::validPosition(-1), -1);
}
