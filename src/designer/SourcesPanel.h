#pragma once
// SourcesPanel: the "Sources" panel of the designer: the source count and
// the sources grid (section Sources and Source1 ... of the profile image),
// and "Auto set players on wall", which the designer answers with the
// matrix's automatic layout. GUI thread.

#include <QWidget>

#include <functional>

class QPushButton;
class QSpinBox;

namespace tv {

class SourcesGrid;
class TMemIniFile;

class SourcesPanel : public QWidget {
public:
    explicit SourcesPanel(QWidget* parent = nullptr);

    std::function<void()> onAutoSet; // "Auto set players on wall" clicked

    // The count and the grid from image, which the panel keeps using to
    // refill the grid whenever the count changes; it must outlive the next
    // load() or detach().
    void load(const TMemIniFile& image);
    void detach() { image_ = nullptr; }
    void save(TMemIniFile& image) const;

private:
    QSpinBox* seSourceCount;
    QPushButton* Button1;
    SourcesGrid* sgSources;
    const TMemIniFile* image_ = nullptr;
};

} // namespace tv
