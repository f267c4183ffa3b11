/*
 * Paints a dark rounded square holding a two-by-two grid of coloured squares at several pixel
 * sizes, and gathers them in one QIcon so the platform can pick a size.
 */
#include "console/ConsoleIcon.h"

#include <QPainter>
#include <QPixmap>

namespace tv {

namespace {

QPixmap drawIcon(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x30, 0x30, 0x30));
    p.drawRoundedRect(QRectF(0, 0, size, size), size / 8.0, size / 8.0);
    const QColor cells[4] = {QColor(0xe5, 0x39, 0x35), QColor(0x43, 0xa0, 0x47), QColor(0x1e, 0x88, 0xe5),
                             QColor(0xfd, 0xd8, 0x35)};
    const double gap = size / 10.0;
    // Three gaps (left, middle, right) and two cells fill one side: at size 32 the gap is 3.2 and
    // each cell is (32 - 9.6) / 2 = 11.2.
    const double cell = (size - 3 * gap) / 2.0;
    for (int i = 0; i < 4; ++i) {
        p.setBrush(cells[i]);
        // i % 2 picks the column and i / 2 the row, so the colours go left to right, then top to
        // bottom.
        p.drawRect(QRectF(gap + (i % 2) * (cell + gap), gap + (i / 2) * (cell + gap), cell, cell));
    }
    return pixmap;
}

} // namespace

QIcon consoleIcon()
{
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(drawIcon(size));
    return icon;
}

} // namespace tv
