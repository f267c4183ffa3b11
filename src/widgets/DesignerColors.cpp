/*
 * Lists the designer's colours and turns colour values into what the lists paint. designerColors()
 * filters the shared colour table once, and designerColorIndex() searches that filtered list, so
 * an index from one always matches the other. screenColor() splits a value into a plain colour,
 * read byte by byte, or a system colour, which systemColor() maps onto a role of the current
 * application palette. colorSwatch() builds a list icon from screenColor().
 */
#include "widgets/DesignerColors.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

#include <vector>

namespace tv {

namespace {

// Side in pixels of the square pixmap that colorSwatch() fills.
constexpr int kSwatchSize = 14;

// Palette roles standing in for the system colours, by system-colour index.
QColor systemColor(std::uint32_t index)
{
    // The palette is read on every call, so a palette change shows on the next swatch painted.
    const QPalette p = QApplication::palette();
    switch (index) {
    case 0x00: return p.color(QPalette::Button);           // clScrollBar
    case 0x01: return p.color(QPalette::Dark);             // clBackground
    case 0x02: return p.color(QPalette::Highlight);        // clActiveCaption
    case 0x03: return p.color(QPalette::Mid);              // clInactiveCaption
    case 0x04: return p.color(QPalette::Window);           // clMenu
    case 0x05: return p.color(QPalette::Base);             // clWindow
    case 0x06: return p.color(QPalette::Shadow);           // clWindowFrame
    case 0x07: return p.color(QPalette::WindowText);       // clMenuText
    case 0x08: return p.color(QPalette::Text);             // clWindowText
    case 0x09: return p.color(QPalette::HighlightedText);  // clCaptionText
    case 0x0A: return p.color(QPalette::Button);           // clActiveBorder
    case 0x0B: return p.color(QPalette::Button);           // clInactiveBorder
    case 0x0C: return p.color(QPalette::Mid);              // clAppWorkSpace
    case 0x0D: return p.color(QPalette::Highlight);        // clHighlight
    case 0x0E: return p.color(QPalette::HighlightedText);  // clHighlightText
    case 0x0F: return p.color(QPalette::Button);           // clBtnFace
    case 0x10: return p.color(QPalette::Dark);             // clBtnShadow
    case 0x11: return p.color(QPalette::Disabled, QPalette::Text); // clGrayText
    case 0x12: return p.color(QPalette::ButtonText);       // clBtnText
    case 0x13: return p.color(QPalette::Text);             // clInactiveCaptionText
    case 0x14: return p.color(QPalette::Light);            // clBtnHighlight
    case 0x15: return p.color(QPalette::Shadow);           // cl3DDkShadow
    case 0x16: return p.color(QPalette::Midlight);         // cl3DLight
    case 0x17: return p.color(QPalette::ToolTipText);      // clInfoText
    case 0x18: return p.color(QPalette::ToolTipBase);      // clInfoBk
    case 0x1A: return p.color(QPalette::Link);             // clHotLight
    case 0x1B: return p.color(QPalette::Highlight);        // clGradientActiveCaption
    case 0x1C: return p.color(QPalette::Mid);              // clGradientInactiveCaption
    case 0x1D: return p.color(QPalette::Highlight);        // clMenuHighlight
    case 0x1E: return p.color(QPalette::Window);           // clMenuBar
    // Any index without a case above, 0x19 among them, paints as the button colour.
    default: return p.color(QPalette::Button);
    }
}

} // namespace

std::span<const ColorName> designerColors()
{
    // Built on the first call only; the returned span points into this static vector and stays
    // valid for the rest of the program, keeping the table's order.
    static const std::vector<ColorName> offered = [] {
        std::vector<ColorName> v;
        for (const ColorName& c : colorNames())
            if (c.value != clNone && c.value != clDefault)
                v.push_back(c);
        return v;
    }();
    return offered;
}

// A linear search; when the same value appears twice, the first position wins.
int designerColorIndex(TColor color)
{
    const auto colors = designerColors();
    for (size_t i = 0; i < colors.size(); ++i)
        if (colors[i].value == color)
            return static_cast<int>(i);
    return -1;
}

QString shownColorName(std::string_view name)
{
    // The size check keeps a name that is just "cl" as it is instead of showing it empty.
    if (name.size() > 2 && name.substr(0, 2) == "cl")
        name.remove_prefix(2);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QColor screenColor(TColor color)
{
    const auto v = static_cast<std::uint32_t>(color);
    // The top byte tells a system colour from a plain one; only its low byte is used as the index
    // into systemColor().
    if ((v & 0xFF000000u) == static_cast<std::uint32_t>(clSystemColor))
        return systemColor(v & 0xFFu);
    // Red is the low byte and blue the third: 0x00FF0000 gives QColor(0, 0, 255).
    return QColor(static_cast<int>(v & 0xFF), static_cast<int>((v >> 8) & 0xFF), static_cast<int>((v >> 16) & 0xFF));
}

QIcon colorSwatch(TColor color)
{
    QPixmap pixmap(kSwatchSize, kSwatchSize);
    pixmap.fill(screenColor(color));
    QPainter painter(&pixmap);
    painter.setPen(Qt::black);
    // One pixel less than the pixmap on each side keeps the black outline inside the 14 x 14
    // square.
    painter.drawRect(0, 0, kSwatchSize - 1, kSwatchSize - 1);
    return QIcon(pixmap);
}

} // namespace tv
