/*
 * Builds the Output panel and moves its values between the boxes and the profile image: the output
 * URL split into a protocol list and the rest, the output's size, the wall's columns and rows, the
 * border, the format text and the base colour. Editing a box never writes the image; it only calls
 * the designer's callbacks, so the preview, wall size, line width or colour follow while the
 * operator types. load fills every box and then calls onColor. save writes the boxes back,
 * rejoining protocol and address and folding the format onto one line. The text getters hand the
 * designer the raw box texts.
 */
#include "designer/OutputPanel.h"

#include "designer/DesignerKeys.h"

#include "common/AsciiText.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "widgets/ColorListBox.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace tv {

namespace {

constexpr const char* kSchemeSeparator = "//";
// load and colourErrors both read the colour this way: one leaves the list without a colour when
// the value is unreadable, and the other reports why.
Result<TColor> borderColor(const TMemIniFile& image)
{
    return designerStringToColor(shownText(image, profile::key::BorderColor));
}

QLineEdit* numberBox(const char* name, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    // The number boxes are plain line edits, so save writes whatever text they hold; parsing is
    // left to the code that reads them.
    box->setMaximumWidth(80);
    return box;
}

} // namespace

const QStringList& OutputPanel::protocols()
{
    // The list order is the combo box's item order, and load uses indexes into this list as combo
    // indexes.
    static const QStringList list{QStringLiteral("HTTP://"), QStringLiteral("UDP://"), QStringLiteral("RTP://"),
                                  QStringLiteral("RTMP://")};
    return list;
}

OutputPanel::OutputPanel(QWidget* parent) : QWidget(parent)
{
    cbProtocol = new QComboBox(this);
    cbProtocol->setObjectName(QStringLiteral("cbProtocol"));
    cbProtocol->addItems(protocols());
    eOutIP = new QLineEdit(this);
    eOutIP->setObjectName(QStringLiteral("eOutIP"));
    eOutWidth = numberBox("eOutWidth", this);
    eOutColumns = numberBox("eOutColumns", this);
    eOutHeight = numberBox("eOutHeight", this);
    eoutRows = numberBox("eoutRows", this);
    eOutBorder = numberBox("eOutBorder", this);
    mOutFormat = new QPlainTextEdit(this);
    mOutFormat->setObjectName(QStringLiteral("mOutFormat"));
    mOutFormat->setMaximumHeight(70);
    colorList = new ColorListBox(this);
    colorList->setObjectName(QStringLiteral("ColorListBox"));

    auto* grid = new QGridLayout(this);
    int row = 0;
    // The blanks in this label line up its two captions over the protocol box and the address box
    // below.
    grid->addWidget(new QLabel(QStringLiteral("Protocol                 IP,Port, parameters"), this), row++, 0, 1, 4);
    grid->addWidget(cbProtocol, row, 0, 1, 1);
    grid->addWidget(eOutIP, row++, 1, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("Width"), this), row, 0);
    grid->addWidget(eOutWidth, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Columns"), this), row, 2);
    grid->addWidget(eOutColumns, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Height"), this), row, 0);
    grid->addWidget(eOutHeight, row, 1);
    grid->addWidget(new QLabel(QStringLiteral("Rows"), this), row, 2);
    grid->addWidget(eoutRows, row++, 3);
    grid->addWidget(new QLabel(QStringLiteral("Border "), this), row, 0);
    grid->addWidget(eOutBorder, row++, 1);
    grid->addWidget(new QLabel(QStringLiteral("Format"), this), row++, 0, 1, 4);
    grid->addWidget(mOutFormat, row++, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("Back Color"), this), row++, 0, 1, 4);
    grid->addWidget(colorList, row++, 0, 1, 4);
    // The colour list takes the spare height, and columns 1 and 3, which hold the boxes, share the
    // spare width.
    grid->setRowStretch(row - 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // Callbacks may be left empty; call skips an empty one.
    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
    // Width and Height both feed onPreviewSize, since either one changes the preview; Columns and
    // Rows feed onWallSize, and Border feeds onLineWidth.
    connect(eOutWidth, &QLineEdit::textChanged, this, [this, call] { call(onPreviewSize); });
    connect(eOutHeight, &QLineEdit::textChanged, this, [this, call] { call(onPreviewSize); });
    connect(eOutColumns, &QLineEdit::textChanged, this, [this, call] { call(onWallSize); });
    connect(eoutRows, &QLineEdit::textChanged, this, [this, call] { call(onWallSize); });
    connect(eOutBorder, &QLineEdit::textChanged, this, [this, call] { call(onLineWidth); });
    // On a mouse press the current row moves before the selection does; the
    // colour is the selected entry's, so the preview follows the selection.
    connect(colorList, &QListWidget::itemSelectionChanged, this, [this, call] { call(onColor); });
}

std::vector<std::string> OutputPanel::colourErrors(const TMemIniFile& image)
{
    // Returns at most one message, prefixed with the section and key, and an empty list when the
    // colour parses.
    if (const auto color = borderColor(image); !color)
        return {"Output BorderColor: " + color.error()};
    return {};
}

void OutputPanel::load(const TMemIniFile& image)
{
    // "UDP://host:port" selects "UDP://" and leaves "host:port"; a URL
    // without "//", or with a scheme that is not on the list, stays whole.
    const std::string url = shownText(image, profile::key::OutputURL);
    // Stays -1 when no listed scheme matches, which leaves the combo box with no protocol chosen.
    int protocol = -1;
    std::string rest = url;
    if (const size_t at = url.find(kSchemeSeparator); at != std::string::npos) {
        const std::string scheme = url.substr(0, at + 2);
        // The loop goes on after a match; since the entries differ, at most one can match.
        for (int i = 0; i < protocols().size(); ++i) {
            if (equalNoCase(protocols()[i].toStdString(), scheme)) {
                protocol = i;
                rest = url.substr(at + 2);
            }
        }
    }
    // An index of -1 clears the combo box, and save then writes the address text with no prefix,
    // which gives back the whole URL that load left there.
    cbProtocol->setCurrentIndex(protocol);
    eOutIP->setText(QString::fromStdString(rest));

    eOutWidth->setText(QString::fromStdString(shownText(image, profile::key::OutputWidth)));
    eOutHeight->setText(QString::fromStdString(shownText(image, profile::key::OutputHeight)));
    eOutColumns->setText(QString::fromStdString(shownText(image, profile::key::Columns)));
    eoutRows->setText(QString::fromStdString(shownText(image, profile::key::Rows)));
    eOutBorder->setText(QString::fromStdString(shownText(image, profile::key::Border)));
    mOutFormat->setPlainText(QString::fromStdString(
        shownText(image, profile::key::Format)));

    const auto color = borderColor(image);
    // An unreadable colour leaves the list with no colour instead of a default one.
    colorList->setColor(color ? std::optional<TColor>(color.value()) : std::nullopt);
    // onColor is called once after loading even when setColor raised no selection change, so the
    // preview always shows the loaded colour.
    if (onColor)
        onColor();
}

void OutputPanel::save(TMemIniFile& image) const
{
    // With no protocol chosen, the URL is the address text alone.
    const QString protocol = cbProtocol->currentIndex() >= 0 ? cbProtocol->currentText() : QString();
    writeText(image, profile::key::OutputURL, (protocol + eOutIP->text()).toStdString());
    writeText(image, profile::key::OutputWidth, eOutWidth->text().toStdString());
    writeText(image, profile::key::OutputHeight, eOutHeight->text().toStdString());
    writeText(image, profile::key::Columns, eOutColumns->text().toStdString());
    writeText(image, profile::key::Rows, eoutRows->text().toStdString());
    writeText(image, profile::key::Border, eOutBorder->text().toStdString());
    // The value stays one line: each line break becomes one blank.
    QString format = mOutFormat->toPlainText();
    // Example: "a\nb" is written as "a b".
    format.replace(QLatin1Char('\n'), QLatin1Char(' '));
    writeText(image, profile::key::Format, format.toStdString());
    // Without a chosen colour, BorderColor is not written, so the image keeps the value it already
    // had.
    if (const auto c = color())
        writeText(image, profile::key::BorderColor, ColorToString(*c));
}

QString OutputPanel::widthText() const { return eOutWidth->text(); }
QString OutputPanel::heightText() const { return eOutHeight->text(); }
QString OutputPanel::columnsText() const { return eOutColumns->text(); }
QString OutputPanel::rowsText() const { return eoutRows->text(); }
QString OutputPanel::borderText() const { return eOutBorder->text(); }
std::optional<TColor> OutputPanel::color() const { return colorList->color(); }

} // namespace tv
