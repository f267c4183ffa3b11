/*
 * Draws the wall cells and turns mouse and key input into calls on the shared WallMatrix, which
 * holds the cell texts, fills, selection and current cell. Cells sit on a pitch of cell size plus
 * line width from the widget's origin; cellRect and cellAt use the same pitch, so a point inside a
 * cell's rectangle maps back to that cell. Until setCellSize is called, each cell is one pixel
 * with no lines. Each input that changes the matrix is followed by a repaint, while Enter and the
 * context menu go out through callbacks.
 */
#include "designer/MatrixGrid.h"

#include "widgets/DesignerColors.h"
#include "designer/WallMatrix.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace tv {

namespace {
constexpr int kCellFontPixels = 11;
} // namespace

MatrixGrid::MatrixGrid(WallMatrix& matrix, QWidget* parent) : QWidget(parent), matrix_(matrix)
{
    setObjectName(QStringLiteral("sg"));
    setFocusPolicy(Qt::StrongFocus);
    cellFont_ = QFont(QStringLiteral("Tahoma"));
    cellFont_.setPixelSize(kCellFontPixels);
}

void MatrixGrid::setCellSize(int width, int height, int lineWidth)
{
    cellWidth_ = width;
    cellHeight_ = height;
    lineWidth_ = lineWidth;
    // updateGeometry tells layouts that sizeHint has changed; update repaints with the new pitch.
    updateGeometry();
    update();
}

QRect MatrixGrid::cellRect(int column, int row) const
{
    // Example: cells 24 wide with line width 2 put column 3 at x = 3 * 26 = 78.
    return QRect(column * (cellWidth_ + lineWidth_), row * (cellHeight_ + lineWidth_), cellWidth_, cellHeight_);
}

std::optional<QPoint> MatrixGrid::cellAt(const QPoint& pos) const
{
    if (pos.x() < 0 || pos.y() < 0)
        return std::nullopt;
    // A point in a line gap counts as the cell to its left or above, because the division covers
    // the whole pitch; with pitch 26, x = 77 gives column 2.
    const int column = pos.x() / (cellWidth_ + lineWidth_);
    const int row = pos.y() / (cellHeight_ + lineWidth_);
    // The widget can be larger than the cells, so points right of or below the last cell hit no
    // cell.
    if (column >= matrix_.columns() || row >= matrix_.rows())
        return std::nullopt;
    return QPoint(column, row);
}

QSize MatrixGrid::sizeHint() const
{
    return {matrix_.columns() * (cellWidth_ + lineWidth_), matrix_.rows() * (cellHeight_ + lineWidth_)};
}

void MatrixGrid::paintEvent(QPaintEvent* event)
{
    QPainter p(this);
    p.setFont(cellFont_);
    const QRect dirty = event->rect();
    // Only cells that meet the dirty rectangle are painted.
    for (int r = 0; r < matrix_.rows(); ++r) {
        for (int c = 0; c < matrix_.columns(); ++c) {
            const QRect cell = cellRect(c, r);
            if (!cell.intersects(dirty))
                continue;
            // WallMatrix decides which single fill each cell gets.
            switch (matrix_.fill(c, r)) {
            case CellFill::Selected: p.fillRect(cell, screenColor(clSkyBlue)); break;
            case CellFill::Player: p.fillRect(cell, screenColor(clGray)); break;
            case CellFill::Empty: p.fillRect(cell, screenColor(clWhite)); break;
            }
            // An outline keeps empty cells apart on a white base colour.
            p.setPen(screenColor(clMedGray));
            p.drawRect(cell.adjusted(0, 0, -1, -1));
            const std::string& text = matrix_.cell(c, r);
            if (text.empty())
                continue;
            // The number starts a line width left of the cell's middle.
            const int x = cell.left() + cell.width() / 2 - lineWidth_;
            p.save();
            // The clip keeps a long number inside its cell, and restore drops the clip and pen
            // before the next cell is drawn.
            p.setClipRect(cell);
            p.setPen(Qt::black);
            p.drawText(QRect(x, cell.top(), cell.right() - x + 1, cell.height()), Qt::AlignLeft | Qt::AlignTop,
                       QString::fromStdString(text));
            p.restore();
        }
    }
}

void MatrixGrid::mousePressEvent(QMouseEvent* event)
{
    const auto at = cellAt(event->position().toPoint());
    if (!at)
        return;
    // Only the left button starts a drag, so later moves extend the selection from the cell picked
    // here.
    if (event->button() == Qt::LeftButton) {
        if (event->modifiers() & Qt::ShiftModifier)
            matrix_.extendSelection(at->x(), at->y());
        else
            matrix_.selectCell(at->x(), at->y());
        dragging_ = true;
    } else if (event->button() == Qt::RightButton) {
        // The source menu that follows is for the player under the pointer.
        matrix_.selectCell(at->x(), at->y());
    }
    update();
}

void MatrixGrid::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_)
        return;
    // Moves that leave every cell keep the current selection instead of clearing it.
    if (const auto at = cellAt(event->position().toPoint())) {
        matrix_.extendSelection(at->x(), at->y());
        update();
    }
}

void MatrixGrid::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    // Releases of any button reach the matrix, not only the one that ends a drag.
    matrix_.mouseReleased();
}

void MatrixGrid::keyPressEvent(QKeyEvent* event)
{
    int dc = 0, dr = 0;
    switch (event->key()) {
    case Qt::Key_Left: dc = -1; break;
    case Qt::Key_Right: dc = 1; break;
    case Qt::Key_Up: dr = -1; break;
    case Qt::Key_Down: dr = 1; break;
    // Home and End step by a full wall width, so the clamp below lands on the first or last column
    // of the current row.
    case Qt::Key_Home: dc = -matrix_.columns(); break;
    case Qt::Key_End: dc = matrix_.columns(); break;
    default: QWidget::keyPressEvent(event); return;
    }
    // The clamp keeps the current cell inside the wall for any step; on a wall with one column,
    // Left and Right stay on that column.
    const int column = std::clamp(matrix_.currentColumn() + dc, 0, matrix_.columns() - 1);
    const int row = std::clamp(matrix_.currentRow() + dr, 0, matrix_.rows() - 1);
    if (event->modifiers() & Qt::ShiftModifier)
        matrix_.extendSelection(column, row);
    else
        matrix_.selectCell(column, row);
    update();
}

void MatrixGrid::keyReleaseEvent(QKeyEvent* event)
{
    // Digits are typed on release, so releases from a held key's auto-repeat are ignored.
    if (event->isAutoRepeat())
        return;
    const int key = event->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        // Qt::Key_0 to Qt::Key_9 are consecutive codes, so key - Qt::Key_0 is the digit 0 to 9.
        matrix_.typeDigit(key - Qt::Key_0);
    } else if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        if (onEnter)
            onEnter();
        // Repaints after the callback returns, so the grid shows any change the callback made to
        // the matrix.
        update();
    } else {
        QWidget::keyReleaseEvent(event);
    }
}

void MatrixGrid::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu belongs to MatrixPanel; without a callback, the context menu does nothing.
    if (onSourceMenu)
        onSourceMenu(event->globalPos());
}

} // namespace tv
