#pragma once
// CellsPanel: the console's compact view of the wall's cells: a read-only
// table of CellTableModel's rows, or a one-line hint while no cell is known
// (before the first run). It draws what it is given; the main window feeds
// it the engine bridge's cell snapshots and the end of the run. GUI thread.

#include "console/CellTableModel.h"

#include <QWidget>

class QLabel;
class QStackedLayout;
class QTreeView;

namespace tv {

class CellsPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr const char* kHintText = "No cells yet";

    explicit CellsPanel(QWidget* parent = nullptr);

    void showCells(const QVector<CellSnapshot>& cells);
    void runStopped();

    const CellTableModel& model() const { return model_; }
    QTreeView* view() const { return view_; }
    QLabel* hint() const { return hint_; }

private:
    void choosePage();

    CellTableModel model_;
    QStackedLayout* pages_ = nullptr;
    QLabel* hint_ = nullptr;
    QTreeView* view_ = nullptr;
};

} // namespace tv
