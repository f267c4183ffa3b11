#pragma once
// CellTableModel: the wall's cells as the console lists them, one row per
// cell in wall order: the cell number, the source's title, the cell's state
// as a word in its colour (live green, a missing, frozen or black picture
// red, a silent sound amber), the pictures per second and, where sound is
// decoded, its peak level. Every cell of a row has a tooltip with the whole
// state. Read-only; fed with the engine bridge's snapshots (a few a second)
// and told when the run has ended, after which the rows stay, marked
// stopped, until new snapshots come. GUI thread.

#include "engine/EngineBridge.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QVector>

namespace tv {

class CellTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ColumnCell, ColumnSource, ColumnState, ColumnPictures, ColumnPeak, ColumnCount };

    static constexpr const char* kStoppedText = "STOPPED";
    // Levels at or below this are shown as "-inf" (no sound energy at all).
    static constexpr double kSilenceDbfs = -100.0;

    explicit CellTableModel(QObject* parent = nullptr);

    // The cells' latest state, in any order; rows follow the wall's places.
    void setCells(const QVector<CellSnapshot>& cells);
    // The run has ended: the rows stay, marked stopped, without figures.
    void markStopped();
    bool stopped() const { return stopped_; }

    // The colour a state is shown in (live green, sound amber, picture red).
    static QColor stateColour(CellState state);
    static QColor stoppedColour();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    QString text(const CellSnapshot& cell, int column) const;
    QString toolTip(const CellSnapshot& cell) const;

    QVector<CellSnapshot> cells_;
    bool stopped_ = false;
};

} // namespace tv
