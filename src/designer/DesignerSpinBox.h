#pragma once
// The designer's spin edits: a QSpinBox over [minimum, maximum] that keeps
// its size small whatever the range. GUI thread.

#include <QSpinBox>

#include <limits>

namespace tv {

QSpinBox* designerSpinBox(const char* name, QWidget* parent, int minimum = std::numeric_limits<int>::min(),
                          int maximum = std::numeric_limits<int>::max());

} // namespace tv
