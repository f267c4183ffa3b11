/*
 * Fills the box from designerColors() in order, so an item's index is the colour's index in that
 * list; setColor() and color() translate through it, with -1 meaning no selection.
 */
#include "widgets/ColorComboBox.h"

#include "widgets/DesignerColors.h"

namespace tv {

ColorComboBox::ColorComboBox(QWidget* parent) : QComboBox(parent)
{
    for (const ColorName& c : designerColors())
        addItem(colorSwatch(c.value), shownColorName(c.name));
    setMaxVisibleItems(20);
    // Long system-colour names must not widen the panel.
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(10);
}

void ColorComboBox::setColor(std::optional<TColor> color)
{
    // An empty optional sets index -1, which leaves nothing selected.
    setCurrentIndex(color ? designerColorIndex(*color) : -1);
}

std::optional<TColor> ColorComboBox::color() const
{
    const int i = currentIndex();
    // -1 when nothing is selected.
    if (i < 0)
        return std::nullopt;
    return designerColors()[static_cast<size_t>(i)].value;
}

} // namespace tv
