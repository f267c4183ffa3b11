#pragma once
// The program's icon (window, task bar, tray): a small wall of four coloured
// cells, drawn at run time so that no image file has to ship. GUI thread.

#include <QIcon>

namespace tv {

QIcon consoleIcon();

} // namespace tv
