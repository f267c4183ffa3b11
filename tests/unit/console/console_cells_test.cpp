// The console's table of the wall's cells, without a window: each state as
// its word and colour, metered and unmetered sound, the title or source
// number, wall order whatever order the snapshots come in, in-place updates
// at the same row count, and the rows marked stopped when the run ends.

#include "console/CellTableModel.h"

#include <QBrush>
#include <QSignalSpy>
#include <QTextDocument>

#include <gtest/gtest.h>

using namespace tv;

namespace {

// Player equals slot and source is slot+3, so slot 0 shows source 3 and slot 1 shows source 4, at
// 25 pictures/s.
CellSnapshot cell(int slot, CellState state, const QString& title = QStringLiteral("News"))
{
    CellSnapshot c;
    c.slot = slot;
    c.player = slot;
    c.state = state;
    c.source = slot + 3;
    c.title = title;
    c.picturesPerSecond = 25;
    return c;
}

// Marks the cell as having decoded sound, with left and right peaks in dBFS.
CellSnapshot metered(CellSnapshot c, double left, double right)
{
    c.sound = true;
    c.levelLeftDbfs = left;
    c.levelRightDbfs = right;
    return c;
}

QString shown(const CellTableModel& m, int row, int column, int role = Qt::DisplayRole)
{
    return m.data(m.index(row, column), role).toString();
}

// The colours come from the model itself; Black and NoSignal are expected to share Frozen's red.
const QColor kGreen = CellTableModel::stateColour(CellState::Live);
const QColor kRed = CellTableModel::stateColour(CellState::Frozen);
const QColor kAmber = CellTableModel::stateColour(CellState::Silent);

} // namespace

TEST(CellTableModel, ShowsEachCellsStateFiguresAndSound)
{
    CellSnapshot slow = cell(0, CellState::Live);
    slow.picturesPerSecond = 24.94;
    CellSnapshot untitled = cell(1, CellState::NoSignal, QString());
    untitled.picturesPerSecond = 0;
    // Source 0 with player -1 is a cell with no source, shown as "-" and "No source".
    CellSnapshot empty = cell(2, CellState::NoSignal, QString());
    empty.source = 0;
    empty.player = -1;
    empty.picturesPerSecond = 0;

    struct Case {
        const char* what;
        CellSnapshot cell;
        QString source, state;
        QColor colour;
        QString pictures, peak, tipLine;
    };
    // Peaks show one decimal (-6.24 gives -6.2), and -1000 dBFS shows as -inf. Rates drop a zero
    // fraction (25) but keep one decimal otherwise (24.94 gives 24.9). An untitled cell in slot 1
    // shows "Source 4".
    const Case cases[] = {
        {"live, unmetered", cell(0, CellState::Live), "News", "LIVE", kGreen, "25", "", "No sound decoded"},
        {"frozen, metered", metered(cell(0, CellState::Frozen), -6.24, -12.0), "News", "FROZEN", kRed, "25",
         "-6.2 / -12.0", "Sound peak: left -6.2 dBFS, right -12.0 dBFS"},
        {"black", cell(0, CellState::Black), "News", "BLACK", kRed, "25", "", "Cell 1: BLACK"},
        {"silent, digital silence", metered(cell(0, CellState::Silent), -1000, -1000), "News", "SILENT", kAmber,
         "25", "-inf / -inf", "left -inf dBFS"},
        {"no signal, untitled", untitled, "Source 4", "NO SIGNAL", kRed, "0", "", "Source 4, player 2"},
        {"no source at all", empty, "-", "NO SIGNAL", kRed, "0", "", "No source"},
        {"fractional rate", slow, "News", "LIVE", kGreen, "24.9", "", "24.9 pictures/s"},
        {"title that looks like markup", cell(0, CellState::Live, "<b>Sport</b>"), "<b>Sport</b>", "LIVE", kGreen,
         "25", "", "Source 3 \"<b>Sport</b>\", player 1"},
    };
    EXPECT_NE(kGreen, kRed);
    EXPECT_NE(kRed, kAmber);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CellTableModel m;
        m.setCells({c.cell});
        ASSERT_EQ(m.rowCount(), 1);
        // The Cell column shows the slot counted from 1.
        EXPECT_EQ(shown(m, 0, CellTableModel::ColumnCell), QString::number(c.cell.slot + 1));
        EXPECT_EQ(shown(m, 0, CellTableModel::ColumnSource), c.source);
        EXPECT_EQ(shown(m, 0, CellTableModel::ColumnState), c.state);
        const QModelIndex state = m.index(0, CellTableModel::ColumnState);
        EXPECT_EQ(m.data(state, Qt::ForegroundRole).value<QBrush>().color(), c.colour);
        EXPECT_EQ(m.data(state, Qt::DecorationRole).value<QColor>(), c.colour);
        EXPECT_EQ(shown(m, 0, CellTableModel::ColumnPictures), c.pictures);
        EXPECT_EQ(shown(m, 0, CellTableModel::ColumnPeak), c.peak);
        // The tooltip says everything, on every column of the row.
        for (int column = 0; column < CellTableModel::ColumnCount; ++column) {
            const QString tip = shown(m, 0, column, Qt::ToolTipRole);
            EXPECT_TRUE(tip.contains(c.tipLine)) << tip.toStdString();
            EXPECT_FALSE(Qt::mightBeRichText(tip)) << "shown as the text it is: " << tip.toStdString();
            // Every tooltip opens with the one-based cell number and the state word.
            EXPECT_TRUE(tip.startsWith(QStringLiteral("Cell %1: %2").arg(c.cell.slot + 1).arg(c.state)))
                << tip.toStdString();
        }
    }
}

TEST(CellTableModel, RowsFollowTheWallOrderAndUpdateInPlace)
{
    CellTableModel m;
    EXPECT_EQ(m.rowCount(), 0);
    // Counting resets against dataChanged tells a rebuilt list from an in-place update.
    QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&m, &QAbstractItemModel::dataChanged);

    // Out of order, as a snapshot may list them.
    m.setCells({cell(2, CellState::Live, "C"), cell(0, CellState::Frozen, "A"), cell(3, CellState::Black, "D"),
                cell(1, CellState::Silent, "B")});
    // Rows are placed by slot, not in the order the snapshots arrive.
    ASSERT_EQ(m.rowCount(), 4);
    EXPECT_EQ(resets.count(), 1);
    const char* titles[] = {"A", "B", "C", "D"};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(shown(m, row, CellTableModel::ColumnCell), QString::number(row + 1));
        EXPECT_EQ(shown(m, row, CellTableModel::ColumnSource), titles[row]);
    }

    // The same cells, newer figures: changed in place (the view keeps its
    // scroll position), not reset.
    CellSnapshot faster = cell(0, CellState::Live, "A");
    faster.picturesPerSecond = 50;
    // The same row count in a different order gives one dataChanged and no reset, even though the
    // list is shuffled.
    m.setCells({cell(3, CellState::Black, "D"), cell(2, CellState::Live, "C"), cell(1, CellState::Silent, "B"),
                faster});
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(shown(m, 0, CellTableModel::ColumnState), "LIVE");
    EXPECT_EQ(shown(m, 0, CellTableModel::ColumnPictures), "50");

    // A wall of another size, or none, is a new list.
    m.setCells({cell(0, CellState::Live)});
    // A different row count resets the model, and so does an empty list.
    EXPECT_EQ(resets.count(), 2);
    EXPECT_EQ(m.rowCount(), 1);
    m.setCells({});
    EXPECT_EQ(resets.count(), 3);
    EXPECT_EQ(m.rowCount(), 0);
}

TEST(CellTableModel, AnEndedRunLeavesTheRowsMarkedStoppedUntilNewCellsCome)
{
    CellTableModel m;
    // With no rows, markStopped adds none.
    m.markStopped();   // before any cell: nothing to mark
    EXPECT_EQ(m.rowCount(), 0);

    m.setCells({metered(cell(0, CellState::Live), -3, -3), cell(1, CellState::Frozen)});
    EXPECT_FALSE(m.stopped());
    // Rows and sources stay, but the state shows kStoppedText in stoppedColour, figures and peaks
    // blank out, and the tooltip keeps the last state.
    m.markStopped();
    EXPECT_TRUE(m.stopped());
    ASSERT_EQ(m.rowCount(), 2);
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(shown(m, row, CellTableModel::ColumnState), CellTableModel::kStoppedText);
        EXPECT_EQ(m.data(m.index(row, CellTableModel::ColumnState), Qt::ForegroundRole).value<QBrush>().color(),
                  CellTableModel::stoppedColour());
        EXPECT_EQ(shown(m, row, CellTableModel::ColumnPictures), "") << "no figures of a run that ended";
        EXPECT_EQ(shown(m, row, CellTableModel::ColumnPeak), "");
    }
    EXPECT_EQ(shown(m, 0, CellTableModel::ColumnSource), "News");
    EXPECT_TRUE(shown(m, 1, CellTableModel::ColumnState, Qt::ToolTipRole).startsWith("Cell 2: stopped (last FROZEN)"));

    // New cells clear the stopped mark, even at the same row count.
    m.setCells({cell(0, CellState::Live), cell(1, CellState::Live)});
    EXPECT_FALSE(m.stopped());
    EXPECT_EQ(shown(m, 1, CellTableModel::ColumnState), "LIVE");
}
