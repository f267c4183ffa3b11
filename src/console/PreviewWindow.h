#pragma once
// PreviewWindow: the encoder's video preview ("PVW"). While shown it takes
// the newest composed picture from the encoder's preview tap a few times per
// second, converts and scales it in one pass to fit the window (aspect kept,
// centred on black) and paints it. Closing the window only hides it; the
// encoder's preview switch stays on. GUI thread.

#include "media/PreviewScaler.h"

#include <QImage>
#include <QWidget>

class QTimer;

namespace tv {

namespace media {
class PreviewTap;
}

class PreviewWindow : public QWidget {
    Q_OBJECT

public:
    static constexpr int kRefreshMs = 200;   // five pictures per second
    static constexpr int kDefaultWidth = 480;
    static constexpr int kDefaultHeight = 384;

    explicit PreviewWindow(media::PreviewTap& tap, QWidget* parent = nullptr);

    // The picture shown now (null before the first one).
    const QImage& picture() const { return picture_; }
    // Pictures shown so far.
    quint64 shown() const { return shown_; }
    // Takes the newest picture now, if any (the timer does this while shown).
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    media::PreviewTap& tap_;
    media::PreviewScaler scaler_;
    QTimer* timer_ = nullptr;
    QImage picture_;
    quint64 shown_ = 0;
    QString error_;
};

} // namespace tv
