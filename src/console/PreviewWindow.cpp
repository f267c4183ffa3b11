/*
 * Timer-driven: showEvent starts the timer and refreshes at once, and hideEvent stops it. Each
 * refresh takes a frame from the tap, scales it into picture_ and asks for a repaint. paintEvent
 * only draws picture_ centred on black, or a text when there is no picture.
 */
#include "console/PreviewWindow.h"

#include "media/PreviewTap.h"

#include <QPainter>
#include <QTimer>

namespace tv {

PreviewWindow::PreviewWindow(media::PreviewTap& tap, QWidget* parent)
    : QWidget(parent, Qt::Window), tap_(tap), timer_(new QTimer(this))
{
    setObjectName(QStringLiteral("fPreview"));
    setWindowTitle(QStringLiteral("Preview"));
    // paintEvent fills every pixel itself, black first, so Qt need not erase the background.
    setAttribute(Qt::WA_OpaquePaintEvent);
    resize(kDefaultWidth, kDefaultHeight);
    timer_->setInterval(kRefreshMs);
    connect(timer_, &QTimer::timeout, this, &PreviewWindow::refresh);
}

void PreviewWindow::refresh()
{
    const av::FramePtr frame = tap_.take();
    // No new frame: the last picture stays on screen.
    if (!frame)
        return;
    const media::PictureBox fit =
        media::fitInside({frame->width, frame->height}, {width(), height()});
    // A box with no area leaves the previous picture and error as they were.
    if (fit.width <= 0 || fit.height <= 0)
        return;
    // The image is reallocated only when the fitted size changes, so frames of one size reuse one
    // buffer.
    if (picture_.size() != QSize(fit.width, fit.height))
        picture_ = QImage(fit.width, fit.height, QImage::Format_RGB32);
    const Status scaled =
        scaler_.scale(*frame, picture_.bits(), static_cast<int>(picture_.bytesPerLine()), fit.width, fit.height);
    if (!scaled) {
        error_ = QString::fromStdString(scaled.error());
        // A failed scale clears the picture, so paintEvent shows the error text instead.
        picture_ = QImage();
    } else {
        error_.clear();
        ++shown_;
    }
    update();
}

void PreviewWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (picture_.isNull()) {
        painter.setPen(Qt::gray);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap,
                         error_.isEmpty() ? QStringLiteral("Waiting for the encoder's picture") : error_);
        return;
    }
    // Centres the picture: a 480 x 270 picture in a 480 x 384 window is drawn at (0, 57).
    const QPoint at((width() - picture_.width()) / 2, (height() - picture_.height()) / 2);
    painter.drawImage(at, picture_);
}

void PreviewWindow::showEvent(QShowEvent*)
{
    timer_->start();
    refresh();
}

void PreviewWindow::hideEvent(QHideEvent*) { timer_->stop(); }

} // namespace tv
