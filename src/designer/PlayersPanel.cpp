/*
 * Holds the Players panel: the constructor and buildTitleGroup() create the controls, load() moves
 * section Players of the profile image into them, and save() writes them back. The title sample
 * keeps the font name and both colours. The boxes change it only on operator actions, load() sets
 * it directly, and save() reads those three keys back from the sample rather than from the boxes.
 * colourErrors() lets the caller refuse an image before load() runs, because load() shows an
 * unreadable colour as no colour. "Change Now" reaches the owner only through onChangeNow.
 */
#include "designer/PlayersPanel.h"

#include "designer/DesignerKeys.h"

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

// Fixed pixel size of the title sample, applied with setFixedSize in buildTitleGroup().
constexpr int kSampleWidth = 140;
constexpr int kSampleHeight = 64;

// A list box whose width is sized for ten characters rather than for its longest entry, so long
// captions do not widen the panel.
QComboBox* listBox(const char* name, const QStringList& items, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->addItems(items);
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    box->setMinimumContentsLength(10);
    return box;
}

// A horizontal slider with one tick per value and a page step of 1, so a click in the groove moves
// the value by one.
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

// Reads the key's text as shown in the image and converts it; the Result holds either the colour
// or the error text that colourErrors() reports.
Result<TColor> readColour(const TMemIniFile& image, const profile::ProfileKey& k)
{
    return designerStringToColor(shownText(image, k));
}

// Drops the error text: an unreadable colour becomes nullopt, which load() hands to the colour box
// and the sample as "no colour".
std::optional<TColor> shownColour(const TMemIniFile& image, const profile::ProfileKey& k)
{
    const auto c = readColour(image, k);
    return c ? std::optional<TColor>(c.value()) : std::nullopt;
}

// A list index from the profile: entries outside the list select nothing.
int listIndex(int value, const QComboBox* box) { return value >= 0 && value < box->count() ? value : -1; }

} // namespace

PlayersPanel::PlayersPanel(const QString& fontsFolder, QWidget* parent) : QWidget(parent)
{
    // The Count box accepts 0 to kMaxDesignerPlayers.
    ePlayersCount = designerSpinBox("ePlayersCount", this, 0, kMaxDesignerPlayers);
    // The entry position is the stored ChangeMode value: load() selects by index and save() writes
    // currentIndex(), so reordering these captions changes what the profile means.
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
    // Button ids 0, 1 and 2 follow the order None, One, All and are the Audio values that load()
    // compares and save() writes through checkedId().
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

    // The owner may leave onChangeNow unset, so it is checked before the call.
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
    // Editable with NoInsert: a typed font name never becomes a list entry, and it reaches the
    // sample only through the textEdited connection below.
    cbFonts->setEditable(true);
    cbFonts->setInsertPolicy(QComboBox::NoInsert);
    cbFonts->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    cbFonts->setMinimumContentsLength(10);
    fgColor = new ColorComboBox(group);
    fgColor->setObjectName(QStringLiteral("fgColor"));
    bkColor = new ColorComboBox(group);
    bkColor->setObjectName(QStringLiteral("bkColor"));
    QStringList sizes;
    // The entries read "1" to kSizeEntries, but the stored TitleSize is the index, so the entry
    // "1" is stored as 0.
    for (int i = 1; i <= TitleSample::kSizeEntries; ++i)
        sizes << QString::number(i);
    cbsize = listBox("cbsize", sizes, group);
    cbTransparent = new QCheckBox(QStringLiteral("Transparent"), group);
    cbTransparent->setObjectName(QStringLiteral("cbTransparent"));
    lSampleTxt = new TitleSample(fontsFolder, group);
    lSampleTxt->setObjectName(QStringLiteral("lSampleTxt"));
    lSampleTxt->setFixedSize(kSampleWidth, kSampleHeight);
    // The entry index is the stored TitlePos value, as with the change mode, so the order of these
    // captions is part of the profile format.
    cbTitlePos = listBox("cbTitlePos",
                         {QStringLiteral("Top/Left"), QStringLiteral("Buttom/Left"), QStringLiteral("Top/Middle"),
                          QStringLiteral("Buttom/Middle"), QStringLiteral("Top/Right"), QStringLiteral("Buttom/Righ"),
                          QStringLiteral("Center")},
                         group);
    // Offset runs 0 to 10 and Alpha 1 to 10; a stored value outside these ranges is clamped by the
    // slider when load() sets it.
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
    // textEdited fires only on typing, not on setEditText(), so load() restoring an unlisted name
    // does not route through here.
    connect(cbFonts->lineEdit(), &QLineEdit::textEdited, this,
            [this](const QString& text) { lSampleTxt->setFontName(text); });
    // currentIndexChanged also fires on load()'s setCurrentIndex; load() then sets the sample's
    // size index again with the raw stored value.
    connect(cbsize, &QComboBox::currentIndexChanged, this, [this](int index) { lSampleTxt->setSizeIndex(index); });
    connect(fgColor, &QComboBox::activated, this, [this] { lSampleTxt->setTextColor(fgColor->color()); });
    connect(bkColor, &QComboBox::activated, this, [this] { lSampleTxt->setBackColor(bkColor->color()); });
    // toggled fires only when the state actually changes, which is why load() also calls
    // updateBackColorBox() itself.
    connect(cbTransparent, &QCheckBox::toggled, this, [this] { updateBackColorBox(); });
    connect(cbTitlePos, &QComboBox::currentIndexChanged, this, [this](int index) { lSampleTxt->setPosition(index); });
    return group;
}

// Transparent hides the background from the sample and disables the background colour box, so the
// two always follow the checkbox together.
void PlayersPanel::updateBackColorBox()
{
    lSampleTxt->setTransparent(cbTransparent->isChecked());
    bkColor->setEnabled(!cbTransparent->isChecked());
}

void PlayersPanel::setFontNames(const std::vector<std::string>& names)
{
    // Clearing and then selecting entry 0 does not emit activated, so the sample keeps its font
    // name until the operator picks one.
    cbFonts->clear();
    for (const auto& name : names)
        cbFonts->addItem(QString::fromStdString(name));
    cbFonts->setCurrentIndex(names.empty() ? -1 : 0);
}

// Uses the same reading as load(). An unreadable TitleColor gives a text such as "Players
// TitleColor: <conversion error>".
std::vector<std::string> PlayersPanel::colourErrors(const TMemIniFile& image)
{
    std::vector<std::string> errors;
    for (const profile::ProfileKey& k : {profile::key::TitleColor, profile::key::BackColor})
        if (const auto c = readColour(image, k); !c)
            errors.push_back("Players " + std::string(k.name) + ": " + c.error());
    return errors;
}

void PlayersPanel::load(const TMemIniFile& image)
{
    ePlayersCount->setValue(shownNumber(image, profile::key::PlayersCount));
    cbChangeMode->setCurrentIndex(listIndex(shownNumber(image, profile::key::ChangeMode), cbChangeMode));
    const int audio = shownNumber(image, profile::key::Audio);
    // An exclusive group cannot have every button unchecked. Turning exclusivity off for the loop
    // lets an Audio value outside 0 to 2, such as 5, leave all three unchecked, and save() then
    // writes checkedId() as -1.
    rgAudio->setExclusive(false);
    for (QAbstractButton* b : rgAudio->buttons())
        b->setChecked(rgAudio->id(b) == audio);
    rgAudio->setExclusive(true);
    eChangeInterval->setValue(shownNumber(image, profile::key::ChangeInterval));

    // The font: the sample keeps the name even when the list lacks it.
    const QString font = QString::fromStdString(shownText(image, profile::key::TitleFont));
    lSampleTxt->setFontName(font);
    // MatchFixedString compares case-insensitively. A stored "arial" selects a listed "Arial",
    // while the sample keeps the stored spelling, and save() writes that spelling back.
    const int fontEntry = cbFonts->findText(font, Qt::MatchFixedString);
    cbFonts->setCurrentIndex(fontEntry);
    // Selecting index -1 empties the edit field, so the stored name is put back as text.
    if (fontEntry < 0)
        cbFonts->setEditText(font);

    const int size = shownNumber(image, profile::key::TitleSize);
    cbsize->setCurrentIndex(listIndex(size, cbsize));
    // The sample receives the stored size even when listIndex() found no matching entry and the
    // list shows nothing.
    lSampleTxt->setSizeIndex(size);

    const auto textColor = shownColour(image, profile::key::TitleColor);
    fgColor->setColor(textColor);
    lSampleTxt->setTextColor(textColor);

    cbTransparent->setChecked(shownFlag(image, profile::key::TitleTransparent));
    // Covers the case where setChecked() did not change the state and so emitted no toggled
    // signal.
    updateBackColorBox();

    const auto backColor = shownColour(image, profile::key::BackColor);
    bkColor->setColor(backColor);
    lSampleTxt->setBackColor(backColor);

    cbTitlePos->setCurrentIndex(listIndex(shownNumber(image, profile::key::TitlePos), cbTitlePos));
    tbOffset->setValue(shownNumber(image, profile::key::TitleOffset));
    tbAlpha->setValue(shownNumber(image, profile::key::Alpha));
}

void PlayersPanel::save(TMemIniFile& image) const
{
    // Count and Interval are stored as the boxes' text, not as parsed numbers.
    writeText(image, profile::key::PlayersCount, ePlayersCount->text().toStdString());
    writeNumber(image, profile::key::ChangeMode, cbChangeMode->currentIndex());
    writeNumber(image, profile::key::Audio, rgAudio->checkedId());
    writeText(image, profile::key::ChangeInterval, eChangeInterval->text().toStdString());
    // The font comes from the sample, so a name typed or loaded but absent from the list is still
    // saved.
    writeText(image, profile::key::TitleFont, lSampleTxt->fontName().toStdString());
    writeNumber(image, profile::key::TitleSize, cbsize->currentIndex());
    // A colour the sample does not hold leaves the stored key untouched, so an unselected colour
    // never overwrites the profile.
    if (const auto c = lSampleTxt->textColor())
        writeText(image, profile::key::TitleColor, ColorToString(*c));
    if (const auto c = lSampleTxt->backColor())
        writeText(image, profile::key::BackColor, ColorToString(*c));
    writeNumber(image, profile::key::TitlePos, cbTitlePos->currentIndex());
    writeNumber(image, profile::key::TitleOffset, tbOffset->value());
    writeFlag(image, profile::key::TitleTransparent, cbTransparent->isChecked());
    writeNumber(image, profile::key::Alpha, tbAlpha->value());
}

int PlayersPanel::playersCount() const
{
    // Parses the box text; text that is not an integer counts as 0 players.
    return boxInteger(ePlayersCount->text().toStdString()).value_or(0);
}

QString PlayersPanel::playersCountText() const { return ePlayersCount->text(); }

} // namespace tv
