#pragma once
// OutputPanel: the "OutPut" panel of the designer: the output URL as a
// protocol and the rest, the picture size, the wall's columns and rows, the
// border, the encoder's format options and the base colour. It reads and
// writes section Output of the profile image; the matrix follows its boxes
// through the callbacks, which also fire while a profile is loaded. GUI
// thread.

#include "common/Colors.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLineEdit;
class QPlainTextEdit;

namespace tv {

class ColorListBox;
class TMemIniFile;

class OutputPanel : public QWidget {
public:
    explicit OutputPanel(QWidget* parent = nullptr);

    // The protocol entries, in list order.
    static const QStringList& protocols();

    std::function<void()> onPreviewSize; // Width or Height changed
    std::function<void()> onWallSize;    // Columns or Rows changed
    std::function<void()> onLineWidth;   // Border changed
    std::function<void()> onColor;       // a colour was chosen in the list

    // Why the image's BorderColor cannot be shown (it is not a colour
    // name): one text, or none when it can.
    static std::vector<std::string> colourErrors(const TMemIniFile& image);
    // The Output keys into the controls (a BorderColor that is not a colour
    // name leaves the list without selection).
    void load(const TMemIniFile& image);
    // The controls into section Output. Without a selected colour the
    // stored BorderColor stays as it is.
    void save(TMemIniFile& image) const;

    QString widthText() const;
    QString heightText() const;
    QString columnsText() const;
    QString rowsText() const;
    QString borderText() const;
    std::optional<TColor> color() const;

private:
    QComboBox* cbProtocol;
    QLineEdit* eOutIP;
    QLineEdit* eOutWidth;
    QLineEdit* eOutColumns;
    QLineEdit* eOutHeight;
    QLineEdit* eoutRows;
    QLineEdit* eOutBorder;
    QPlainTextEdit* mOutFormat;
    ColorListBox* colorList;
};

} // namespace tv
