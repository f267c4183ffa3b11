/*
 * Holds the preview panel inside a scroll area, places the wall grid on it, and keeps the grid's
 * cells sized to the preview, the wall's columns and rows and the line width; each setter stores
 * its value and refits the cells. The source menu is rebuilt from the profile image by
 * BuildSourceMenu. It is marked for the current cell just before it pops up, and a chosen entry
 * pins its source to the current player on the engine.
 */
#include "designer/MatrixPanel.h"

#include "widgets/DesignerColors.h"
#include "designer/DesignerEngine.h"
#include "designer/MatrixGeometry.h"
#include "designer/MatrixGrid.h"
#include "designer/SourceMenuModel.h"
#include "designer/WallMatrix.h"

#include <QActionGroup>
#include <QMenu>
#include <QScrollArea>
#include <QVBoxLayout>

namespace tv {

MatrixPanel::MatrixPanel(WallMatrix& matrix, DesignerEngine& engine, QWidget* parent)
    : QWidget(parent), matrix_(matrix), engine_(engine), lineWidth_(kDefaultLineWidth)
{
    auto* scroll = new QScrollArea(this);
    // The scroll area never resizes pOut; its size comes only from setPreviewSize, and larger
    // outputs scroll.
    scroll->setWidgetResizable(false);
    pOut = new QWidget;
    pOut->setObjectName(QStringLiteral("pOut"));
    pOut->setAutoFillBackground(true);
    sg = new MatrixGrid(matrix_, pOut);
    sg->move(kGridMargin, kGridMargin);
    scroll->setWidget(pOut);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(scroll);

    pm = new QMenu(this);
    pm->setObjectName(QStringLiteral("pm"));
    sourceGroup_ = new QActionGroup(this);
    // At most one entry can be checked and none is allowed, which markSourceMenu relies on when no
    // entry matches.
    sourceGroup_->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    sg->onSourceMenu = [this](const QPoint& at) {
        markSourceMenu();
        pm->popup(at);
    };
    // Starts with the preview for a 720 by 576 output, that is 270 by 222 pixels, before any
    // profile is loaded.
    setPreviewSize(previewExtent("720"), previewExtent("576"));
}

void MatrixPanel::setPreviewSize(int width, int height)
{
    pOut->resize(width, height);
    FitMatrixCells();
}

void MatrixPanel::setWallSize(int columns, int rows)
{
    matrix_.resize(columns, rows);
    FitMatrixCells();
}

void MatrixPanel::setLineWidth(int lineWidth)
{
    lineWidth_ = lineWidth;
    FitMatrixCells();
}

void MatrixPanel::setPreviewColor(std::optional<TColor> color)
{
    QPalette p = pOut->palette();
    // Without a colour, the preview takes the panel's own window colour.
    p.setColor(QPalette::Window, color ? screenColor(*color) : palette().color(QPalette::Window));
    pOut->setPalette(p);
}

void MatrixPanel::FitMatrixCells()
{
    // Example: a 270-pixel preview with 10 columns and line width 2 gives cells 24 wide.
    const int width = cellExtent(pOut->width(), matrix_.columns(), lineWidth_);
    const int height = cellExtent(pOut->height(), matrix_.rows(), lineWidth_);
    sg->setCellSize(width, height, lineWidth_);
    // The grid is sized to the preview minus its margin rather than to its sizeHint, so clicks
    // past the last cell hit no cell.
    sg->resize(std::max(0, pOut->width() - kGridMargin), std::max(0, pOut->height() - kGridMargin));
}

void MatrixPanel::BuildSourceMenu(const TMemIniFile& image)
{
    // The group and the menu are emptied first, so each call replaces the entries instead of
    // adding to them.
    for (QAction* a : sourceGroup_->actions())
        sourceGroup_->removeAction(a);
    pm->clear();
    for (const SourceMenuEntry& entry : sourceMenuEntries(image)) {
        QString caption = QString::fromStdString(entry.caption);
        // Ampersands are doubled so a caption shows them as written instead of marking a shortcut
        // letter.
        caption.replace(QLatin1Char('&'), QLatin1String("&&"));
        QAction* action = pm->addAction(caption);
        action->setCheckable(true);
        action->setData(entry.tag);
        sourceGroup_->addAction(action);
        const int tag = entry.tag;
        // The tag is captured by value, so each entry calls SourceMenuItemClick with its own
        // source tag.
        connect(action, &QAction::triggered, this, [this, tag] { SourceMenuItemClick(tag); });
    }
}

void MatrixPanel::markSourceMenu()
{
    const QList<QAction*> entries = pm->actions();
    // The entry count is passed so an index outside the menu checks nothing in the loop below.
    const int marked = markedSourceEntry(matrix_.currentNumber(), engine_, static_cast<int>(entries.size()));
    for (int i = 0; i < entries.size(); ++i)
        entries[i]->setChecked(i == marked);
}

void MatrixPanel::SourceMenuItemClick(int tag)
{
    const int player = matrix_.currentNumber();
    // A current number below 1 means no player, and the choice is dropped; otherwise the engine
    // receives the player's index counted from 0.
    if (player < 1)
        return;
    engine_.assignSource(player - 1, tag);
}

} // namespace tv
