#pragma once
// SourcesGrid: the sources table of the designer ("#", "Title", "URL"), one
// row per source plus one spare row that is neither filled nor saved. It is
// refilled from the profile image whenever the source count changes, so
// titles and URLs typed since the last save are dropped then. GUI thread.

#include <QTableWidget>

namespace tv {

class TMemIniFile;

class SourcesGrid : public QTableWidget {
public:
    static constexpr int kNumberColumn = 0;
    static constexpr int kTitleColumn = 1;
    static constexpr int kUrlColumn = 2;

    explicit SourcesGrid(QWidget* parent = nullptr);

    // Rows for sources 1 to count with Title and URL of their sections in
    // image (empty when missing), then the spare row.
    void refill(const TMemIniFile* image, int count);
    // Title and URL of sections Source1 to Source(rows - 1) from the cells,
    // an edit in progress included.
    void saveTo(TMemIniFile& image);
    // The sources the grid holds.
    int sources() const { return rowCount() > 0 ? rowCount() - 1 : 0; }

    QString text(int source, int column) const;
    void setText(int source, int column, const QString& text);

private:
    void commitEdit();
};

} // namespace tv
