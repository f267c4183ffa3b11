#pragma once
// PlayersPanel: the "Players" panel of the designer: the player count, the
// source rotation, the audio choice and the title style with its sample
// (section Players of the profile image), and "Change Now". GUI thread.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QSlider;
class QSpinBox;

namespace tv {

class ColorComboBox;
class TitleSample;
class TMemIniFile;

class PlayersPanel : public QWidget {
public:
    // fontsFolder: where the sample finds the listed fonts.
    explicit PlayersPanel(const QString& fontsFolder, QWidget* parent = nullptr);

    std::function<void()> onChangeNow; // "Change Now" clicked

    // The font list's entries, the first one selected.
    void setFontNames(const std::vector<std::string>& names);

    // Why the image's TitleColor and BackColor cannot be shown (they are not
    // colour names): one text per such key.
    static std::vector<std::string> colourErrors(const TMemIniFile& image);
    // The Players keys into the controls (a colour that is not a colour name
    // selects no colour).
    void load(const TMemIniFile& image);
    // The controls into section Players; TitleFont and the two colours come
    // from the sample, and a colour the sample does not have stays as stored.
    void save(TMemIniFile& image) const;

    // The integer of the Count box, and its text.
    int playersCount() const;
    QString playersCountText() const;

private:
    QWidget* buildTitleGroup(const QString& fontsFolder);
    void updateBackColorBox();

    QSpinBox* ePlayersCount;
    QComboBox* cbChangeMode;
    QSpinBox* eChangeInterval;
    QPushButton* BitBtn1;
    QButtonGroup* rgAudio;
    QComboBox* cbFonts;
    ColorComboBox* fgColor;
    ColorComboBox* bkColor;
    QComboBox* cbsize;
    QCheckBox* cbTransparent;
    TitleSample* lSampleTxt;
    QComboBox* cbTitlePos;
    QSlider* tbOffset;
    QSlider* tbAlpha;
};

} // namespace tv
