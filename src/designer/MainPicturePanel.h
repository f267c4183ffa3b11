#pragma once
// MainPicturePanel: the "Main" panel of the designer: the main picture's URL,
// size and place (section Main of the profile image), and "Set", which the
// designer answers with the rectangle of the matrix selection. GUI thread.

#include <QWidget>

#include <functional>

class QLineEdit;
class QPushButton;
class QSpinBox;

namespace tv {

class TMemIniFile;
struct MainPictureRect;

class MainPicturePanel : public QWidget {
public:
    explicit MainPicturePanel(QWidget* parent = nullptr);

    std::function<void()> onSet; // "Set" clicked

    void load(const TMemIniFile& image);
    void save(TMemIniFile& image) const;
    // Width, Height, X and Y from a rectangle of output pixels.
    void apply(const MainPictureRect& rect);

private:
    QLineEdit* eMainURL;
    QSpinBox* seMainWidth;
    QSpinBox* seMainHeight;
    QPushButton* BitBtn2;
    QLineEdit* eMainLeft;
    QLineEdit* eMainTop;
};

} // namespace tv
