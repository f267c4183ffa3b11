/*
 * Builds two stacked pages, a hint label and a read-only tree view over the panel's own
 * CellTableModel, and shows one of them. showCells and runStopped only hand data to the model.
 * choosePage runs from the model's modelReset signal, so the page shown follows the row count as
 * of the last reset.
 */
#include "console/CellsPanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QStackedLayout>
#include <QTreeView>

namespace tv {

CellsPanel::CellsPanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("CellsPanel"));
    // Created with `this` as parent, so it becomes the panel's layout; the hint is added first and
    // is page 0.
    pages_ = new QStackedLayout(this);
    pages_->setContentsMargins(0, 0, 0, 0);

    hint_ = new QLabel(QString::fromLatin1(kHintText), this);
    hint_->setObjectName(QStringLiteral("lCellsHint"));
    hint_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty list: the view's frame and background, the text muted.
    hint_->setForegroundRole(QPalette::PlaceholderText);
    hint_->setMargin(4);
    hint_->setFrameShape(QFrame::StyledPanel);
    hint_->setBackgroundRole(QPalette::Base);
    // Without auto-fill the Base background role is not painted, and the label would show its
    // parent's background instead of the view's.
    hint_->setAutoFillBackground(true);

    view_ = new QTreeView(this);
    view_->setObjectName(QStringLiteral("tvCells"));
    view_->setModel(&model_);
    view_->setRootIsDecorated(false);
    view_->setItemsExpandable(false);
    view_->setUniformRowHeights(true);
    view_->setAllColumnsShowFocus(true);
    view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view_->setSelectionMode(QAbstractItemView::NoSelection);
    view_->setFocusPolicy(Qt::NoFocus);   // the window's keys stay with its controls
    view_->setTextElideMode(Qt::ElideRight);
    QHeaderView* header = view_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    // Only ColumnSource stretches; every other column takes its contents' width, so the source
    // column absorbs any change in the panel's width.
    for (int c = 0; c < CellTableModel::ColumnCount; ++c)
        header->setSectionResizeMode(c, c == CellTableModel::ColumnSource ? QHeaderView::Stretch
                                                                         : QHeaderView::ResizeToContents);

    pages_->addWidget(hint_);
    pages_->addWidget(view_);
    // Each model reset chooses the page again; the direct call below sets it for the state at
    // construction, when no reset has happened yet.
    connect(&model_, &QAbstractItemModel::modelReset, this, &CellsPanel::choosePage);
    choosePage();
}

void CellsPanel::showCells(const QVector<CellSnapshot>& cells) { model_.setCells(cells); }

void CellsPanel::runStopped() { model_.markStopped(); }

// Zero rows shows the hint and one or more shows the table; the cast gives both arms of the
// conditional one pointer type.
void CellsPanel::choosePage() { pages_->setCurrentWidget(model_.rowCount() > 0 ? static_cast<QWidget*>(view_) : hint_); }

} // namespace tv
