#include "designer/MainPicturePanel.h"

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
    seMainWidth = designerSpinBox("seMainWidth", this);
    seMainHeight = designerSpinBox("seMainHeight", this);
    BitBtn2 = new QPushButton(QStringLiteral("Set"), this);
    BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
    eMainLeft = new QLineEdit(this);
    eMainLeft->setObjectName(QStringLiteral("eMainLeft"));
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

    connect(BitBtn2, &QPushButton::clicked, this, [this] {
        if (onSet)
            onSet();
    });
}

void MainPicturePanel::load(const TMemIniFile& image)
{
    using profile::kMain;
    eMainURL->setText(QString::fromStdString(image.ReadString(kMain, "URL", "")));
    seMainWidth->setValue(image.ReadInteger(kMain, "Width", 100));
    seMainHeight->setValue(image.ReadInteger(kMain, "Height", 100));
    eMainLeft->setText(QString::fromStdString(image.ReadString(kMain, "Left", "")));
    eMainTop->setText(QString::fromStdString(image.ReadString(kMain, "Top", "")));
}

void MainPicturePanel::save(TMemIniFile& image) const
{
    using profile::kMain;
    image.WriteString(kMain, "URL", eMainURL->text().toStdString());
    image.WriteInteger(kMain, "Width", seMainWidth->value());
    image.WriteInteger(kMain, "Height", seMainHeight->value());
    image.WriteString(kMain, "Left", eMainLeft->text().toStdString());
    image.WriteString(kMain, "Top", eMainTop->text().toStdString());
}

void MainPicturePanel::apply(const MainPictureRect& rect)
{
    seMainWidth->setValue(rect.width);
    eMainLeft->setText(QString::number(rect.left));
    seMainHeight->setValue(rect.height);
    eMainTop->setText(QString::number(rect.top));
}

} // namespace tv
