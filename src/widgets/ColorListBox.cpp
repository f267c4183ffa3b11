/*
 * A single-selection list of designerColors() in the same order, so a row is a colour's index.
 * selectionCommand() keeps a selected row from being toggled off, and color() reports a colour
 * only when the current item is also selected.
 */
#include "widgets/ColorListBox.h"

#include "widgets/DesignerColors.h"

namespace tv {

ColorListBox::ColorListBox(QWidget* parent) : QListWidget(parent)
{
    for (const ColorName& c : designerColors())
        addItem(new QListWidgetItem(colorSwatch(c.value), shownColorName(c.name)));
    setSelectionMode(QAbstractItemView::SingleSelection);
}

void ColorListBox::setColor(std::optional<TColor> color)
{
    const int row = color ? designerColorIndex(*color) : -1;
    setCurrentRow(row);
    // A current row of -1 alone need not clear the selection, so it is cleared too; otherwise the
    // row is scrolled into view.
    if (row < 0)
        clearSelection();
    else
        scrollToItem(item(row));
}

// The keys and the mouse select the entry under them, never toggle it off.
QItemSelectionModel::SelectionFlags ColorListBox::selectionCommand(const QModelIndex& index, const QEvent*) const
{
    // An invalid index, such as a click on empty space, leaves the selection as it is.
    return index.isValid() ? QItemSelectionModel::ClearAndSelect : QItemSelectionModel::NoUpdate;
}

std::optional<TColor> ColorListBox::color() const
{
    const QListWidgetItem* it = currentItem();
    // After clearSelection() a current item can remain without being selected.
    if (!it || !it->isSelected())
        return std::nullopt;
    return designerColors()[static_cast<size_t>(row(it))].value;
}

} // namespace tv
