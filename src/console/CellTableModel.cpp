#include "console/CellTableModel.h"

#include <QBrush>

#include <algorithm>
#include <cmath>

namespace tv {

namespace {

// Dark enough to read as text on a light view, clear enough as a swatch.
const QColor kLiveColour(0x2e, 0x7d, 0x32);
const QColor kAlarmColour(0xc6, 0x28, 0x28);
const QColor kSoundColour(0xb2, 0x6a, 0x00);
const QColor kStoppedColour(0x75, 0x75, 0x75);

QString levelText(double dbfs)
{
    if (!std::isfinite(dbfs) || dbfs <= CellTableModel::kSilenceDbfs)
        return QStringLiteral("-inf");
    return QString::number(dbfs, 'f', 1);
}

// "25", "24.9", "0".
QString picturesText(double perSecond) { return QString::number(std::round(perSecond * 10.0) / 10.0); }

QString sourceText(const CellSnapshot& cell)
{
    if (!cell.title.isEmpty())
        return cell.title;
    if (cell.source > 0)
        return QStringLiteral("Source %1").arg(cell.source);
    return QStringLiteral("-");
}

} // namespace

CellTableModel::CellTableModel(QObject* parent) : QAbstractTableModel(parent) {}

void CellTableModel::setCells(const QVector<CellSnapshot>& cells)
{
    QVector<CellSnapshot> ordered = cells;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const CellSnapshot& a, const CellSnapshot& b) { return a.slot < b.slot; });
    stopped_ = false;
    if (ordered.size() != cells_.size()) {
        beginResetModel();
        cells_ = std::move(ordered);
        endResetModel();
        return;
    }
    // Same rows: changed in place, so that the view keeps its scroll
    // position and selection at four updates a second.
    cells_ = std::move(ordered);
    if (!cells_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

void CellTableModel::markStopped()
{
    if (stopped_)
        return;
    stopped_ = true;
    if (!cells_.isEmpty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
}

QColor CellTableModel::stateColour(CellState state)
{
    switch (state) {
    case CellState::Live: return kLiveColour;
    case CellState::Silent: return kSoundColour;
    case CellState::NoSignal:
    case CellState::Frozen:
    case CellState::Black: return kAlarmColour;
    }
    return kAlarmColour;
}

QColor CellTableModel::stoppedColour() { return kStoppedColour; }

int CellTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(cells_.size());
}

int CellTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : ColumnCount; }

QString CellTableModel::text(const CellSnapshot& cell, int column) const
{
    switch (column) {
    case ColumnCell: return QString::number(cell.slot + 1);
    case ColumnSource: return sourceText(cell);
    case ColumnState: return QString::fromLatin1(stopped_ ? kStoppedText : cellStateText(cell.state));
    case ColumnPictures: return stopped_ ? QString() : picturesText(cell.picturesPerSecond);
    case ColumnPeak:
        if (stopped_ || !cell.sound)
            return QString();
        return levelText(cell.levelLeftDbfs) + QStringLiteral(" / ") + levelText(cell.levelRightDbfs);
    default: return QString();
    }
}

QString CellTableModel::toolTip(const CellSnapshot& cell) const
{
    // The first line holds no title, so the tooltip is taken as plain text
    // whatever a title holds (Qt looks for markup in the first line only).
    QStringList lines;
    const QString state = QString::fromLatin1(cellStateText(cell.state));
    lines.push_back(stopped_ ? QStringLiteral("Cell %1: stopped (last %2)").arg(cell.slot + 1).arg(state)
                             : QStringLiteral("Cell %1: %2").arg(cell.slot + 1).arg(state));
    QString source = cell.source > 0 ? QStringLiteral("Source %1").arg(cell.source) : QStringLiteral("No source");
    if (!cell.title.isEmpty())
        source += QStringLiteral(" \"%1\"").arg(cell.title);
    if (cell.player >= 0)
        source += QStringLiteral(", player %1").arg(cell.player + 1);
    lines.push_back(source);
    lines.push_back(QStringLiteral("%1 pictures/s, %2 restarts, %3 decode errors")
                        .arg(picturesText(cell.picturesPerSecond))
                        .arg(cell.restarts)
                        .arg(cell.decodeErrors));
    lines.push_back(cell.sound ? QStringLiteral("Sound peak: left %1 dBFS, right %2 dBFS")
                                     .arg(levelText(cell.levelLeftDbfs), levelText(cell.levelRightDbfs))
                               : QStringLiteral("No sound decoded"));
    return lines.join(QLatin1Char('\n'));
}

QVariant CellTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= cells_.size() || index.column() >= ColumnCount)
        return {};
    const CellSnapshot& cell = cells_[index.row()];
    switch (role) {
    case Qt::DisplayRole: return text(cell, index.column());
    case Qt::ToolTipRole: return toolTip(cell);
    case Qt::ForegroundRole:
        if (index.column() != ColumnState)
            return {};
        return QBrush(stopped_ ? kStoppedColour : stateColour(cell.state));
    case Qt::DecorationRole:
        if (index.column() != ColumnState)
            return {};
        return stopped_ ? kStoppedColour : stateColour(cell.state);
    case Qt::TextAlignmentRole:
        if (index.column() == ColumnCell || index.column() == ColumnPictures || index.column() == ColumnPeak)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    default: return {};
    }
}

QVariant CellTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case ColumnCell: return QStringLiteral("Cell");
    case ColumnSource: return QStringLiteral("Source");
    case ColumnState: return QStringLiteral("State");
    case ColumnPictures: return QStringLiteral("Pic/s");
    case ColumnPeak: return QStringLiteral("Peak L / R dBFS");
    default: return {};
    }
}

} // namespace tv
