#pragma once
// ColorComboBox: a drop-down list of the designer's named colours, each with
// a swatch (the title's text and background colour boxes). No selection is
// possible: a profile colour that is not offered selects nothing. GUI thread.

#include "common/Colors.h"

#include <QComboBox>

#include <optional>

namespace tv {

class ColorComboBox : public QComboBox {
public:
    explicit ColorComboBox(QWidget* parent = nullptr);

    // Selects the colour; nothing (or a colour not offered) clears the selection.
    void setColor(std::optional<TColor> color);
    std::optional<TColor> color() const;
};

} // namespace tv
