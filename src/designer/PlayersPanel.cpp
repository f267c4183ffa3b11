#include "designer/PlayersPanel.h"

#include "common/Colors.h"
#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "widgets/ColorComboBox.h"
#include "designer/DesignerLimits.h"
#include "designer/DesignerSpinBox.h"
#include "designer/MatrixGeometry.h"
#include "designer/TitleSample.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

namespace tv {

namespace {

constexpr int kSampleWidth = 140;
constexpr int kSampleHeight = 64;

QComboBox* listBox(const char* name, const QStringList& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(10);
    return box;
}

QSlider* trackBar(const char* name, int minimum, int maximum, QWidget* parent)
{
    auto* bar = new QSlider(Qt::Horizontal, parent);
    bar->setObjectName(QLatin1String(name));
    bar->setRange(minimum, maximum);
    bar->setPageStep(1);
    bar->setTickPosition(QSlider::TicksBelow);
    bar->setTickInterval(1);
    return bar;
}

// The title colours with the designer's defaults.
struct ColourKey {
    const char* key;
    const char* fallback;
};
constexpr ColourKey kTitleColor{"TitleColor", "red"};
constexpr ColourKey kBackColor{"BackColor", "white"};

Result<TColor> readColour(const TMemIniFile& image, const ColourKey& k)
{
    return designerStringToColor(image.ReadString(profile::kPlayers, k.key, k.fallback));
}

std::optional<TColor> shownColour(const TMemIniFile& image, const ColourKey& k)
{
    const auto c = readColour(image, k);
    return c ? std::optional<TColor>(c.value()) : std::nullopt;
}

// A list index from the profile: entries outside the list select nothing.
int listIndex(int value, const QComboBox* box) { return value >= 0 && value < box->count() ? value : -1; }

} // namespace

PlayersPanel::PlayersPanel(const QString& fontsFolder, QWidget* parent) : QWidget(parent)
{
    ePlayersCount = designerSpinBox("ePlayersCount", this, 0, kMaxDesignerPlayers);
    cbChangeMode = listBox("cbChangeMode",
                           {QStringLiteral("No change"), QStringLiteral("One by one"),
                            QStringLiteral("Circular one by one"), QStringLiteral("Group  by group")},
                           this);
    eChangeInterval = designerSpinBox("eChangeInterval", this);
    BitBtn1 = new QPushButton(QStringLiteral("Change Now"), this);
    BitBtn1->setObjectName(QStringLiteral("BitBtn1"));

    auto* audio = new QGroupBox(QStringLiteral("Audio"), this);
    audio->setObjectName(QStringLiteral("rgAudio"));
    auto* audioRow = new QHBoxLayout(audio);
    rgAudio = new QButtonGroup(this);
    int id = 0;
    for (const char* text : {"None", "One", "All"}) {
        auto* button = new QRadioButton(QLatin1String(text), audio);
        rgAudio->addButton(button, id++);
        audioRow->addWidget(button);
    }

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Count"), ePlayersCount);
    form->addRow(QStringLiteral("Change Mode"), cbChangeMode);
    form->addRow(QStringLiteral("Interval"), eChangeInterval);
    form->addRow(QString(), BitBtn1);

    auto* help = new QLabel(QStringLiteral("1. select one or more cell\n2. type player number\n3. press Enter key!"),
                            this);
    help->setObjectName(QStringLiteral("Memo1"));

    auto* column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(audio);
    column->addWidget(buildTitleGroup(fontsFolder));
    column->addWidget(help);
    column->addStretch(1);

    connect(BitBtn1, &QPushButton::clicked, this, [this] {
        if (onChangeNow)
            onChangeNow();
    });
}

QWidget* PlayersPanel::buildTitleGroup(const QString& fontsFolder)
{
    auto* group = new QGroupBox(QStringLiteral("Title"), this);
    cbFonts = new QComboBox(group);
    cbFonts->setObjectName(QStringLiteral("cbFonts"));
    cbFonts->setEditable(true);
    cbFonts->setInsertPolicy(QComboBox::NoInsert);
    cbFonts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFonts->setMinimumContentsLength(10);
    fgColor = new ColorComboBox(group);
    fgColor->setObjectName(QStringLiteral("fgColor"));
    bkColor = new ColorComboBox(group);
    bkColor->setObjectName(QStringLiteral("bkColor"));
    QStringList sizes;
    for (int i = 1; i <= TitleSample::kSizeEntries; ++i)
        sizes << QString::number(i);
    cbsize = listBox("cbsize", sizes, group);
    cbTransparent = new QCheckBox(QStringLiteral("Transparent"), group);
    cbTransparent->setObjectName(QStringLiteral("cbTransparent"));
    lSampleTxt = new TitleSample(fontsFolder, group);
    lSampleTxt->setObjectName(QStringLiteral("lSampleTxt"));
    lSampleTxt->setFixedSize(kSampleWidth, kSampleHeight);
    cbTitlePos = listBox("cbTitlePos",
                         {QStringLiteral("Top/Left"), QStringLiteral("Buttom/Left"), QStringLiteral("Top/Middle"),
                          QStringLiteral("Buttom/Middle"), QStringLiteral("Top/Right"), QStringLiteral("Buttom/Righ"),
                          QStringLiteral("Center")},
                         group);
    tbOffset = trackBar("tbOffset", 0, 10, group);
    tbAlpha = trackBar("tbAlpha", 1, 10, group);

    auto* form = new QFormLayout(group);
    form->addRow(QStringLiteral("Font"), cbFonts);
    form->addRow(QStringLiteral("Forground color"), fgColor);
    form->addRow(QStringLiteral("Background color"), bkColor);
    form->addRow(QStringLiteral("Size"), cbsize);
    form->addRow(cbTransparent, lSampleTxt);
    form->addRow(QStringLiteral("Position"), cbTitlePos);
    form->addRow(QStringLiteral("Offset"), tbOffset);
    form->addRow(QStringLiteral("Alpha"), tbAlpha);

    // The sample follows the operator's choices; loading a profile sets it
    // directly, so that a font name or colour the lists lack survives.
    connect(cbFonts, &QComboBox::activated, this, [this] { lSampleTxt->setFontName(cbFonts->currentText()); });
    connect(cbFonts->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { lSampleTxt->setFontName(text); });
    connect(cbsize, &QComboBox::currentIndexChanged, this, [this](int index) { lSampleTxt->setSizeIndex(index); });
    connect(fgColor, &QComboBox::activated, this, [this] { lSampleTxt->setTextColor(fgColor->color()); });
    connect(bkColor, &QComboBox::activated, this, [this] { lSampleTxt->setBackColor(bkColor->color()); });
    connect(cbTransparent, &QCheckBox::toggled, this, [this] { updateBackColorBox(); });
    connect(cbTitlePos, &QComboBox::currentIndexChanged, this, [this](int index) { lSampleTxt->setPosition(index); });
    return group;
}

void PlayersPanel::updateBackColorBox()
{
    lSampleTxt->setTransparent(cbTransparent->isChecked());
    bkColor->setEnabled(!cbTransparent->isChecked());
}

void PlayersPanel::setFontNames(const std::vector<std::string>& names)
{
    cbFonts->clear();
    for (const auto& name : names)
        cbFonts->addItem(QString::fromStdString(name));
    cbFonts->setCurrentIndex(names.empty() ? -1 : 0);
}

std::vector<std::string> PlayersPanel::colourErrors(const TMemIniFile& image)
{
    std::vector<std::string> errors;
    for (const ColourKey& k : {kTitleColor, kBackColor})
        if (const auto c = readColour(image, k); !c)
            errors.push_back(std::string("Players ") + k.key + ": " + c.error());
    return errors;
}

void PlayersPanel::load(const TMemIniFile& image)
{
    using profile::kPlayers;
    ePlayersCount->setValue(image.ReadInteger(kPlayers, "Count", 4));
    cbChangeMode->setCurrentIndex(listIndex(image.ReadInteger(kPlayers, "ChangeMode", 0), cbChangeMode));
    const int audio = image.ReadInteger(kPlayers, "Audio", 0);
    rgAudio->setExclusive(false);
    for (QAbstractButton* b : rgAudio->buttons())
        b->setChecked(rgAudio->id(b) == audio);
    rgAudio->setExclusive(true);
    eChangeInterval->setValue(image.ReadInteger(kPlayers, "ChangeInterval", 30));

    // The font: the sample keeps the name even when the list lacks it.
    const QString font = QString::fromStdString(image.ReadString(kPlayers, "TitleFont", "tahoma"));
    lSampleTxt->setFontName(font);
    const int fontEntry = cbFonts->findText(font, Qt::MatchFixedString);
    cbFonts->setCurrentIndex(fontEntry);
    if (fontEntry < 0)
        cbFonts->setEditText(font);

    const int size = image.ReadInteger(kPlayers, "TitleSize", 1);
    cbsize->setCurrentIndex(listIndex(size, cbsize));
    lSampleTxt->setSizeIndex(size);

    const auto textColor = shownColour(image, kTitleColor);
    fgColor->setColor(textColor);
    lSampleTxt->setTextColor(textColor);

    cbTransparent->setChecked(image.ReadBool(kPlayers, "TitleTransparent", true));
    updateBackColorBox();

    const auto backColor = shownColour(image, kBackColor);
    bkColor->setColor(backColor);
    lSampleTxt->setBackColor(backColor);

    cbTitlePos->setCurrentIndex(listIndex(image.ReadInteger(kPlayers, "TitlePos", 1), cbTitlePos));
    tbOffset->setValue(image.ReadInteger(kPlayers, "TitleOffset", 0));
    tbAlpha->setValue(image.ReadInteger(kPlayers, "Alpha", 10));
}

void PlayersPanel::save(TMemIniFile& image) const
{
    using profile::kPlayers;
    image.WriteString(kPlayers, "Count", ePlayersCount->text().toStdString());
    image.WriteInteger(kPlayers, "ChangeMode", cbChangeMode->currentIndex());
    image.WriteInteger(kPlayers, "audio", rgAudio->checkedId());
    image.WriteString(kPlayers, "ChangeInterval", eChangeInterval->text().toStdString());
    image.WriteString(kPlayers, "TitleFont", lSampleTxt->fontName().toStdString());
    image.WriteInteger(kPlayers, "TitleSize", cbsize->currentIndex());
    if (const auto c = lSampleTxt->textColor())
        image.WriteString(kPlayers, "TitleColor", ColorToString(*c));
    if (const auto c = lSampleTxt->backColor())
        image.WriteString(kPlayers, "BackColor", ColorToString(*c));
    image.WriteInteger(kPlayers, "TitlePos", cbTitlePos->currentIndex());
    image.WriteInteger(kPlayers, "TitleOffset", tbOffset->value());
    image.WriteBool(kPlayers, "TitleTransparent", cbTransparent->isChecked());
    image.WriteInteger(kPlayers, "Alpha", tbAlpha->value());
}

int PlayersPanel::playersCount() const
{
    return boxInteger(ePlayersCount->text().toStdString()).value_or(0);
}

QString PlayersPanel::playersCountText() const { return ePlayersCount->text(); }

} // namespace tv
