#include "AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace orvanel {

QIcon ApplicationIcon() {
    // Drawn here rather than by an icon plug-in, so the icon shows wherever
    // the program runs.
    QSvgRenderer picture(QStringLiteral(":/orvanel/orvanel.svg"));
    QIcon icon;
    if (!picture.isValid()) return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        picture.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace orvanel
