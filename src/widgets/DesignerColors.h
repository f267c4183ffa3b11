#pragma once
// The colours the designer offers (every named colour of the colour table
// but clNone and clDefault, so that colours are always saved as names) and
// how the designer paints them: a colour value 0x00BBGGRR as it is, a
// system colour as the nearest role of the application's palette. GUI
// thread (the palette).

#include "common/Colors.h"

#include <QColor>
#include <QIcon>
#include <QString>

#include <span>

namespace tv {

std::span<const ColorName> designerColors();

// The position of a colour in designerColors(); -1 when it is not offered.
int designerColorIndex(TColor color);

// The name as the lists show it: without its "cl" prefix ("SkyBlue").
QString shownColorName(std::string_view name);

QColor screenColor(TColor color);

// A small filled square of the colour, for list entries.
QIcon colorSwatch(TColor color);

} // namespace tv
