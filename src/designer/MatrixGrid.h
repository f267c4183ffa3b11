#pragma once
// MatrixGrid: the wall grid "sg" of the designer. It draws the cells of its
// WallMatrix and forwards the operator's input to it: a mouse press selects
// a cell (dragging or Shift widens the selection), the arrow keys move the
// current cell (with Shift they widen the selection), digit keys are typed
// on release, a mouse release forgets the typed digits. Enter and the
// context menu are handed to the designer through callbacks, since they
// need the profile and the engine. GUI thread.

#include <QFont>
#include <QWidget>

#include <functional>
#include <optional>

namespace tv {

class WallMatrix;

class MatrixGrid : public QWidget {
public:
    explicit MatrixGrid(WallMatrix& matrix, QWidget* parent = nullptr);

    // Enter released over the grid.
    std::function<void()> onEnter;
    // The source menu asked for at a global screen position.
    std::function<void(const QPoint& globalPos)> onSourceMenu;

    void setCellSize(int width, int height, int lineWidth);
    int cellWidth() const { return cellWidth_; }
    int cellHeight() const { return cellHeight_; }
    int lineWidth() const { return lineWidth_; }

    // The cell's rectangle in the grid's coordinates, and the cell at a point.
    QRect cellRect(int column, int row) const;
    std::optional<QPoint> cellAt(const QPoint& pos) const; // x: column, y: row

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    WallMatrix& matrix_;
    QFont cellFont_;
    int cellWidth_ = 1;
    int cellHeight_ = 1;
    int lineWidth_ = 0;
    bool dragging_ = false;
};

} // namespace tv
