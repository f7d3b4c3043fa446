/*
 * Paints two passive decorations: a rounded outline that lets mouse events through to what lies
 * beneath it, and a two-tone horizontal rule.
 */
#include "Shapes.h"

#include <QPainter>

namespace orvanel::look {

RoundedFrame::RoundedFrame(QWidget* parent, const char* name, QRect place) : QWidget(parent) {
    setObjectName(QString::fromLatin1(name));
    setGeometry(place);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void RoundedFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen is centred on its path, so the half-pixel inset keeps the line on whole
    // pixels and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void SeparatorLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(1, 0, width() - 1, 2), Qt::white);
    painter.fillRect(QRect(0, 0, width(), 1), QColor(128, 128, 128));
}

}  // namespace orvanel::look
