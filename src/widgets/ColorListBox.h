#pragma once
// ColorListBox: the list of the designer's named colours with swatches (the
// Output "Back Color"). Once a colour is chosen one stays chosen: a click
// (Ctrl held or not) selects the entry under it and never clears the
// choice, so what is shown is always what is saved. GUI thread.

#include "common/Colors.h"

#include <QListWidget>

#include <optional>

namespace tv {

class ColorListBox : public QListWidget {
public:
    explicit ColorListBox(QWidget* parent = nullptr);

    // Selects the colour; nothing (or a colour not offered) clears the selection.
    void setColor(std::optional<TColor> color);
    std::optional<TColor> color() const;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event = nullptr) const override;
};

} // namespace tv
