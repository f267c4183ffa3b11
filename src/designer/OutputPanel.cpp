#include "designer/OutputPanel.h"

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
constexpr const char* kBorderColorDefault = "White";

Result<TColor> borderColor(const TMemIniFile& image)
{
    return designerStringToColor(image.ReadString(profile::kOutput, "BorderColor", kBorderColorDefault));
}

QLineEdit* numberBox(const char* name, QWidget* parent)
{
    auto* box = new QLineEdit(parent);
    box->setObjectName(QLatin1String(name));
    box->setMaximumWidth(80);
    return box;
}

} // namespace

const QStringList& OutputPanel::protocols()
{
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
    grid->setRowStretch(row - 1, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    auto call = [](const std::function<void()>& f) {
        if (f)
            f();
    };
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
    if (const auto color = borderColor(image); !color)
        return {"Output BorderColor: " + color.error()};
    return {};
}

void OutputPanel::load(const TMemIniFile& image)
{
    using profile::kOutput;
    // "UDP://host:port" selects "UDP://" and leaves "host:port"; a URL
    // without "//", or with a scheme that is not on the list, stays whole.
    const std::string url = image.ReadString(kOutput, "URL", "UDP://127.0.0.1:1234?pkt_size=1316");
    int protocol = -1;
    std::string rest = url;
    if (const size_t at = url.find(kSchemeSeparator); at != std::string::npos) {
        const std::string scheme = url.substr(0, at + 2);
        for (int i = 0; i < protocols().size(); ++i) {
            if (equalNoCase(protocols()[i].toStdString(), scheme)) {
                protocol = i;
                rest = url.substr(at + 2);
            }
        }
    }
    cbProtocol->setCurrentIndex(protocol);
    eOutIP->setText(QString::fromStdString(rest));

    eOutWidth->setText(QString::fromStdString(image.ReadString(kOutput, "Width", "720")));
    eOutHeight->setText(QString::fromStdString(image.ReadString(kOutput, "Height", "576")));
    eOutColumns->setText(QString::fromStdString(image.ReadString(kOutput, "Columns", "10")));
    eoutRows->setText(QString::fromStdString(image.ReadString(kOutput, "Rows", "10")));
    eOutBorder->setText(QString::fromStdString(image.ReadString(kOutput, "Border", "2")));
    mOutFormat->setPlainText(QString::fromStdString(
        image.ReadString(kOutput, "Format", "-vcodec mpeg2video -b:v 3000k -acodec mp2 -f mpegts")));

    const auto color = borderColor(image);
    colorList->setColor(color ? std::optional<TColor>(color.value()) : std::nullopt);
    if (onColor)
        onColor();
}

void OutputPanel::save(TMemIniFile& image) const
{
    using profile::kOutput;
    const QString protocol = cbProtocol->currentIndex() >= 0 ? cbProtocol->currentText() : QString();
    image.WriteString(kOutput, "URL", (protocol + eOutIP->text()).toStdString());
    image.WriteString(kOutput, "Width", eOutWidth->text().toStdString());
    image.WriteString(kOutput, "Height", eOutHeight->text().toStdString());
    image.WriteString(kOutput, "Columns", eOutColumns->text().toStdString());
    image.WriteString(kOutput, "Rows", eoutRows->text().toStdString());
    image.WriteString(kOutput, "Border", eOutBorder->text().toStdString());
    // The value stays one line: each line break becomes one blank.
    QString format = mOutFormat->toPlainText();
    format.replace(QLatin1Char('\n'), QLatin1Char(' '));
    image.WriteString(kOutput, "Format", format.toStdString());
    if (const auto c = color())
        image.WriteString(kOutput, "BorderColor", ColorToString(*c));
}

QString OutputPanel::widthText() const { return eOutWidth->text(); }
QString OutputPanel::heightText() const { return eOutHeight->text(); }
QString OutputPanel::columnsText() const { return eOutColumns->text(); }
QString OutputPanel::rowsText() const { return eoutRows->text(); }
QString OutputPanel::borderText() const { return eOutBorder->text(); }
std::optional<TColor> OutputPanel::color() const { return colorList->color(); }

} // namespace tv
