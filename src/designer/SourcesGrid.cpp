#include "designer/SourcesGrid.h"

#include "common/ProfileSettings.h"
#include "common/TMemIniFile.h"
#include "designer/DesignerKeys.h"

#include <QHeaderView>

namespace tv {

namespace {
constexpr int kNumberWidth = 30;
constexpr int kTitleWidth = 100;
constexpr int kRowHeight = 24;
} // namespace

SourcesGrid::SourcesGrid(QWidget* parent) : QTableWidget(parent)
{
    setColumnCount(3);
    setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("Title"), QStringLiteral("URL")});
    verticalHeader()->hide();
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setDefaultSectionSize(kRowHeight);
    horizontalHeader()->setDefaultSectionSize(kNumberWidth);
    setColumnWidth(kNumberColumn, kNumberWidth);
    setColumnWidth(kTitleColumn, kTitleWidth);
    // The columns fit the panel: the URL takes what the number and the
    // title leave, so the grid never scrolls sideways under the operator
    // (an edited URL would otherwise pull the view to the right and the next
    // click meant for a title would land in a URL). Only a panel too narrow
    // for the number and the title scrolls.
    QHeaderView* header = horizontalHeader();
    header->setSectionResizeMode(kNumberColumn, QHeaderView::Fixed);
    header->setSectionResizeMode(kTitleColumn, QHeaderView::Interactive);
    header->setSectionResizeMode(kUrlColumn, QHeaderView::Stretch);

    setSelectionMode(QAbstractItemView::SingleSelection);
    setRowCount(1);
}

void SourcesGrid::refill(const TMemIniFile* image, int count)
{
    commitEdit();
    clearContents();
    setRowCount(count + 1);
    for (int r = 0; r < count; ++r) {
        const ProfileSource source = image ? readSource(*image, r + 1) : ProfileSource{};
        auto* number = new QTableWidgetItem(QString::number(r + 1));
        number->setFlags(Qt::ItemIsEnabled);
        setItem(r, kNumberColumn, number);
        setItem(r, kTitleColumn, new QTableWidgetItem(QString::fromStdString(source.title)));
        setItem(r, kUrlColumn, new QTableWidgetItem(QString::fromStdString(source.url)));
    }
}

void SourcesGrid::saveTo(TMemIniFile& image)
{
    commitEdit();
    for (int r = 0; r < sources(); ++r) {
        const std::string section = profile::sourceSection(r + 1);
        writeText(image, profile::key::SourceTitle, text(r, kTitleColumn).toStdString(), section);
        writeText(image, profile::key::SourceURL, text(r, kUrlColumn).toStdString(), section);
    }
}

QString SourcesGrid::text(int source, int column) const
{
    const QTableWidgetItem* it = item(source, column);
    return it ? it->text() : QString();
}

void SourcesGrid::setText(int source, int column, const QString& text)
{
    if (QTableWidgetItem* it = item(source, column))
        it->setText(text);
    else
        setItem(source, column, new QTableWidgetItem(text));
}

// Moving the current cell away closes an open editor and keeps what it holds.
void SourcesGrid::commitEdit()
{
    if (state() != QAbstractItemView::EditingState)
        return;
    const QModelIndex current = currentIndex();
    setCurrentIndex(QModelIndex());
    setCurrentIndex(current);
}

} // namespace tv
