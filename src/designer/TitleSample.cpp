/*
 * A label that previews the title style. Each setter stores one value and calls restyle, which
 * rebuilds the font and palette from all stored values, so the order of setter calls does not
 * matter. A font name is resolved through face() once, on its first use: its "<name>.ttf" is
 * registered with the application font database, and the result is cached in faces_.
 */
#include "designer/TitleSample.h"

#include "widgets/DesignerColors.h"
#include "designer/TitleFonts.h"

#include <QFileInfo>
#include <QFontDatabase>
#include <QRawFont>

namespace tv {

// Starts at size index 1 (12 pt, from pointSize_'s default), at the alignment of position 1 (left,
// bottom), and transparent.
TitleSample::TitleSample(QString fontsFolder, QWidget* parent)
    : QLabel(QStringLiteral("Text"), parent), fontsFolder_(std::move(fontsFolder))
{
    setAutoFillBackground(true);
    setFrameShape(QFrame::Box);
    setAlignment(alignmentFor(1));
    restyle();
}

Qt::Alignment TitleSample::alignmentFor(int position)
{
    // Even positions are at the top and odd ones at the bottom, in left/centre/right pairs, and 6
    // is centred both ways. Any other value takes position 1's left bottom.
    switch (position) {
    case 0: return Qt::AlignLeft | Qt::AlignTop;
    case 1: return Qt::AlignLeft | Qt::AlignBottom;
    case 2: return Qt::AlignHCenter | Qt::AlignTop;
    case 3: return Qt::AlignHCenter | Qt::AlignBottom;
    case 4: return Qt::AlignRight | Qt::AlignTop;
    case 5: return Qt::AlignRight | Qt::AlignBottom;
    case 6: return Qt::AlignCenter;
    default: return Qt::AlignLeft | Qt::AlignBottom;
    }
}

void TitleSample::setFontName(const QString& name)
{
    fontName_ = name;
    restyle();
}

void TitleSample::setSizeIndex(int index)
{
    // For example, index 3 gives 3 * 4 + 8 = 20 pt, while 10 or -1 returns early.
    if (index < 0 || index >= kSizeEntries)
        return;
    pointSize_ = pointSize(index);
    restyle();
}

void TitleSample::setTextColor(std::optional<TColor> color)
{
    textColor_ = color;
    restyle();
}

void TitleSample::setBackColor(std::optional<TColor> color)
{
    backColor_ = color;
    restyle();
}

void TitleSample::setTransparent(bool transparent)
{
    transparent_ = transparent;
    restyle();
}

void TitleSample::setPosition(int position)
{
    // A position outside 0 to 6 keeps the current alignment instead of taking alignmentFor's
    // fallback.
    if (position >= 0 && position <= 6)
        setAlignment(alignmentFor(position));
}

const TitleSample::Face& TitleSample::face(const QString& name)
{
    // Names without a file are cached too, so the file check runs once per name.
    if (auto it = faces_.constFind(name); it != faces_.constEnd())
        return *it;
    Face found;
    found.family = name;
    const QString file = fontsFolder_ + name + QLatin1String(kTitleFontExtension);
    if (QFileInfo(file).isFile()) {
        // addApplicationFont gives -1 when it fails; the family then stays the plain name.
        const int id = QFontDatabase::addApplicationFont(file);
        const QStringList families = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty())
            found.family = families.first();
        // The family alone would give its regular face: "DejaVu Sans" for
        // the bold file as well.
        const QRawFont raw(file, pointSize(0));
        if (raw.isValid()) {
            found.styleName = raw.styleName();
            found.weight = static_cast<QFont::Weight>(raw.weight());
            // Any style other than normal, oblique included, is shown as italic.
            found.italic = raw.style() != QFont::StyleNormal;
        }
    }
    return *faces_.insert(name, found);
}

void TitleSample::restyle()
{
    const Face& shown = face(fontName_);
    QFont f = font();
    f.setFamily(shown.family);
    f.setStyleName(shown.styleName);
    f.setWeight(shown.weight);
    f.setItalic(shown.italic);
    f.setPointSize(pointSize_);
    setFont(f);

    QPalette p = palette();
    // An unset colour takes the default palette's colour, not the label's last one, so clearing a
    // colour brings back the default.
    p.setColor(QPalette::WindowText, textColor_ ? screenColor(*textColor_) : QPalette().color(QPalette::WindowText));
    p.setColor(QPalette::Window, backColor_ ? screenColor(*backColor_) : QPalette().color(QPalette::Window));
    setPalette(p);
    // When transparent, no background is filled, so the back colour is not seen.
    setAutoFillBackground(!transparent_);
    update();
}

} // namespace tv
