/*
 * Builds the Main panel's edits and moves the main picture's URL, size and position between them
 * and the profile image. Width and height are held as numbers in spin boxes, while the URL, X and
 * Y are kept as free text. The Set button only calls onSet; the designer computes the rectangle
 * from the matrix selection and hands it back through apply.
 */
#include "designer/MainPicturePanel.h"

#include "designer/DesignerKeys.h"

#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerSpinBox.h"
#include "designer/MatrixGeometry.h"

#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tv {

MainPicturePanel::MainPicturePanel(QWidget* parent) : QWidget(parent)
{
    eMainURL = new QLineEdit(this);
    eMainURL->setObjectName(QStringLiteral("eMainURL"));
    // The spin boxes default to the full int range, so setValue in load never clamps a stored
    // width or height.
    seMainWidth = designerSpinBox("seMainWidth", this);
    seMainHeight = designerSpinBox("seMainHeight", this);
    BitBtn2 = new QPushButton(QStringLiteral("Set"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    eMainLeft = new QLineEdit(this);
    eMainLeft->setObjectName(QStringLiteral("eMainLeft"));
    // X and Y are line edits rather than spin boxes, so load and save move their stored text
    // through unchanged, even text that is not a number.
    eMainLeft->setMaximumWidth(90);
    eMainTop = new QLineEdit(this);
    eMainTop->setObjectName(QStringLiteral("eMainTop"));
    eMainTop->setMaximumWidth(90);
    auto* help = new QLabel(QStringLiteral("1. select one or more cell\n2. press \"Set\" key!"), this);
    help->setObjectName(QStringLiteral("Memo2"));

    auto* form = new QFormLayout(this);
    form->addRow(QStringLiteral("URL"), eMainURL);
    form->addRow(QStringLiteral("Width"), seMainWidth);
    form->addRow(QStringLiteral("Height"), seMainHeight);
    form->addRow(QString(), BitBtn2);
    form->addRow(QStringLiteral("X"), eMainLeft);
    form->addRow(QStringLiteral("Y"), eMainTop);
    form->addRow(help);

    // onSet may be left empty; a click then does nothing.
    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        if (onSet)
            onSet();
    });
}

void MainPicturePanel::load(const TMemIniFile& image)
{
    eMainURL->setText(QString::fromStdString(shownText(image, profile::key::MainURL)));
    seMainWidth->setValue(shownNumber(image, profile::key::MainWidth));
    seMainHeight->setValue(shownNumber(image, profile::key::MainHeight));
    eMainLeft->setText(QString::fromStdString(shownText(image, profile::key::MainLeft)));
    eMainTop->setText(QString::fromStdString(shownText(image, profile::key::MainTop)));
}

// Writes all five keys on every save, including unchanged ones, so the image matches what the
// panel shows.
void MainPicturePanel::save(TMemIniFile& image) const
{
    writeText(image, profile::key::MainURL, eMainURL->text().toStdString());
    writeNumber(image, profile::key::MainWidth, seMainWidth->value());
    writeNumber(image, profile::key::MainHeight, seMainHeight->value());
    writeText(image, profile::key::MainLeft, eMainLeft->text().toStdString());
    writeText(image, profile::key::MainTop, eMainTop->text().toStdString());
}

// Fills the same four fields that load fills from the image; the URL is left alone, and nothing
// reaches the image until save is called.
void MainPicturePanel::apply(const MainPictureRect& rect)
{
    seMainWidth->setValue(rect.width);
    eMainLeft->setText(QString::number(rect.left));
    seMainHeight->setValue(rect.height);
    eMainTop->setText(QString::number(rect.top));
}

} // namespace tv
