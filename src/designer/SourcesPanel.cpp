/*
 * Holds the Sources panel: the count box, the grid, and the auto-set button, which is forwarded
 * through onAutoSet. load() keeps a pointer to the image so that each later count change can
 * refill the grid from it.
 */
#include "designer/SourcesPanel.h"

#include "designer/DesignerKeys.h"

#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerLimits.h"
#include "designer/DesignerSpinBox.h"
#include "designer/SourcesGrid.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace tv {

SourcesPanel::SourcesPanel(QWidget* parent) : QWidget(parent)
{
    seSourceCount = designerSpinBox("seSourceCount", this, 0, kMaxDesignerSources);
    Button1 = new QPushButton(QStringLiteral("Auto set players on wall"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    sgSources = new SourcesGrid(this);
    sgSources->setObjectName(QStringLiteral("sgSources"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Count"), this));
    top->addWidget(seSourceCount);
    top->addStretch(1);
    top->addWidget(Button1);
    auto* column = new QVBoxLayout(this);
    column->addLayout(top);
    column->addWidget(sgSources, 1);

    // Each count change rebuilds the grid from the stored image, so titles and URLs typed since
    // the last save are lost. With no image (before load() or after detach()) the rows come up
    // empty.
    connect(seSourceCount, &QSpinBox::valueChanged, this, [this](int count) { sgSources->refill(image_, count); });
    connect(Button1, &QPushButton::clicked, this, [this] {
        if (onAutoSet)
            onAutoSet();
    });
}

void SourcesPanel::load(const TMemIniFile& image)
{
    image_ = &image;
    {
        // Blocks the refill that valueChanged would trigger. The explicit refill below then runs
        // once, including when the value did not change and no signal would fire.
        const QSignalBlocker quiet(seSourceCount);
        seSourceCount->setValue(shownNumber(image, profile::key::SourcesCount));
    }
    sgSources->refill(image_, seSourceCount->value());
}

void SourcesPanel::save(TMemIniFile& image) const
{
    // Saves the count from the box; the grid writes one section per row it holds.
    writeNumber(image, profile::key::SourcesCount, seSourceCount->value());
    sgSources->saveTo(image);
}

} // namespace tv
