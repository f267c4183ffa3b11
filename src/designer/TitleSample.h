#pragma once
// TitleSample: the label "Text" that previews the players' title style. The
// designer saves TitleFont, TitleColor and BackColor from here, not from the
// lists, so a font name or colour the lists do not offer survives a save.
// GUI thread.

#include "common/Colors.h"

#include <QFont>
#include <QLabel>
#include <QMap>

#include <optional>

namespace tv {

class TitleSample : public QLabel {
public:
    // fontsFolder: where "<font name>.ttf" is looked for to show the font.
    explicit TitleSample(QString fontsFolder, QWidget* parent = nullptr);

    // Size entries 0 to 9 stand for these point sizes: index * 4 + 8.
    static int pointSize(int sizeIndex) { return sizeIndex * 4 + 8; }
    static constexpr int kSizeEntries = 10;
    // Alignment for the Position entries 0 to 6.
    static Qt::Alignment alignmentFor(int position);

    void setFontName(const QString& name);
    const QString& fontName() const { return fontName_; }
    // An index outside 0 to 9 keeps the size shown.
    void setSizeIndex(int index);
    void setTextColor(std::optional<TColor> color);
    std::optional<TColor> textColor() const { return textColor_; }
    void setBackColor(std::optional<TColor> color);
    std::optional<TColor> backColor() const { return backColor_; }
    void setTransparent(bool transparent);
    bool transparent() const { return transparent_; }
    void setPosition(int position);

private:
    // The face the sample draws in: the family, weight and slant of the
    // font file "<name>.ttf" in the fonts folder, as the titles are drawn;
    // a name without a file is left to the system's font matching.
    struct Face {
        QString family;
        QString styleName;
        QFont::Weight weight = QFont::Normal;
        bool italic = false;
    };
    const Face& face(const QString& name);

    void restyle();

    QString fontsFolder_;
    QMap<QString, Face> faces_; // font name -> face of its loaded file
    QString fontName_;
    int pointSize_ = pointSize(1);
    std::optional<TColor> textColor_;
    std::optional<TColor> backColor_;
    bool transparent_ = true;
};

} // namespace tv
