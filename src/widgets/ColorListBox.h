#pragma once
// ColorListBox: the list of the designer's named colours with swatches (the
// Output "Back Color"). GUI thread.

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
};

} // namespace tv
