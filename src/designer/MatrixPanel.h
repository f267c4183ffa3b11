#pragma once
// MatrixPanel: the "Matrix" panel of the designer: the preview panel "pOut"
// (a third of the output's size plus 30 pixels, painted in the base colour)
// holding the wall grid "sg", in a scroll area for large outputs, and the
// grid's source menu "pm", which pins a source to the player under the
// current cell on the running engine. GUI thread.

#include "common/Colors.h"

#include <QWidget>

#include <optional>
#include <vector>

class QMenu;
class QActionGroup;

namespace tv {

class DesignerEngine;
class MatrixGrid;
class TMemIniFile;
class WallMatrix;

class MatrixPanel : public QWidget {
public:
    MatrixPanel(WallMatrix& matrix, DesignerEngine& engine, QWidget* parent = nullptr);

    MatrixGrid& grid() { return *sg; }
    QWidget& preview() { return *pOut; }
    QMenu& sourceMenu() { return *pm; }

    // The preview's size in pixels; the cells are fitted again.
    void setPreviewSize(int width, int height);
    // The wall's columns and rows; the cells are fitted again.
    void setWallSize(int columns, int rows);
    // The grid's line width in pixels; the cells are fitted again.
    void setLineWidth(int lineWidth);
    // The preview's colour; nothing keeps the window's own colour.
    void setPreviewColor(std::optional<TColor> color);

    // "Automatic" and one entry per source of the image; the menu changes
    // only here.
    void BuildSourceMenu(const TMemIniFile& image);
    // Marks the entry of the source pinned to the current cell's player.
    void markSourceMenu();

private:
    void FitMatrixCells();
    void SourceMenuItemClick(int tag);

    WallMatrix& matrix_;
    DesignerEngine& engine_;
    QWidget* pOut;
    MatrixGrid* sg;
    QMenu* pm;
    QActionGroup* sourceGroup_;
    int lineWidth_;
};

} // namespace tv
