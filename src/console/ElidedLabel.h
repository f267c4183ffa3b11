#pragma once
// ElidedLabel: one line of text that never asks for more room than it has
// (a status bar panel): a text longer than the label is drawn cut short with
// "…", and the label's tool tip shows it whole. text() is always the whole
// text. GUI thread.

#include <QLabel>

namespace tv {

class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);

    // The text as drawn at the label's present width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
};

} // namespace tv
