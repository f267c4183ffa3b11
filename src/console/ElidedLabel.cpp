/*
 * Draws a QLabel's text on one line cut to the contents width, reports a size hint no bigger than
 * an ellipsis, and answers tool-tip events with the full text.
 */
#include "console/ElidedLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace tv {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // The Ignored horizontal policy lets the layout give the label any width, whatever its hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

QString ElidedLabel::shownText() const
{
    // The elision is computed on every call from the present contents width, so it follows each
    // resize.
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

// As wide as the ellipsis: the text never widens the window.
QSize ElidedLabel::sizeHint() const { return minimumSizeHint(); }

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right(),
                 fontMetrics().height() + m.top() + m.bottom());
}

void ElidedLabel::paintEvent(QPaintEvent* event)
{
    // Only the frame is drawn from the base class; QLabel's own painting, which would draw the
    // whole text, is skipped.
    QFrame::paintEvent(event);
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(), static_cast<int>(alignment() | Qt::TextSingleLine), palette(),
                          isEnabled(), shownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // An empty text hides any tip already shown. The event is accepted either way, so QLabel's
        // own tool-tip handling never runs.
        if (text().isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}

} // namespace tv
