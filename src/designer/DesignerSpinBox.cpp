/*
 * Builds a named QSpinBox over the given range and caps its width at 90 pixels, so even the full
 * int range keeps the box narrow.
 */
#include "designer/DesignerSpinBox.h"

namespace tv {

namespace {
constexpr int kSpinWidth = 90;
} // namespace

QSpinBox* designerSpinBox(const char* name, QWidget* parent, int minimum, int maximum)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(minimum, maximum);
    box->setMaximumWidth(kSpinWidth);
    return box;
}

} // namespace tv
