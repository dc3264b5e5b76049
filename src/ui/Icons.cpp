/*
 * Paints every icon on a 32-unit grid scaled to the requested size, so all sizes share one
 * drawing: the handle, the head, then a tinted upper half or a light depending on the icon number.
 * RelaymarkIcon gathers three such pictures into one QIcon.
 */
#include "Icons.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include "resources/Resource.h"

QImage RelaymarkIconImage(int icon, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // At 16 pixels the scale is 0.5, so the head's centre (19.5, 12.5) lands at (9.75, 6.25).
    p.scale(size / 32.0, size / 32.0);

    // The handle runs from under the head to the lower left corner.
    QPen handle(QColor(0x80, 0x80, 0x80), 6.0, Qt::SolidLine, Qt::RoundCap);
    p.setPen(handle);
    p.drawLine(QPointF(17.0, 15.0), QPointF(4.5, 27.5));
    // A narrower stroke over the wide one, set slightly towards the top left.
    p.setPen(QPen(QColor(0xb8, 0xb8, 0xb8), 2.0, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(15.0, 15.5), QPointF(4.0, 26.5));

    const QPointF centre(19.5, 12.5);
    const double radius = 11.0;
    QRadialGradient blue(centre - QPointF(3.5, 3.5), radius * 1.6);
    blue.setColorAt(0.0, QColor(0x9c, 0xc8, 0xff));
    blue.setColorAt(0.5, QColor(0x2a, 0x6f, 0xd6));
    blue.setColorAt(1.0, QColor(0x0c, 0x2f, 0x7a));
    p.setPen(QPen(QColor(0x08, 0x20, 0x50), 1.0));
    p.setBrush(blue);
    p.drawEllipse(centre, radius, radius);

    QColor upper;
    if (icon == IDI_LOADING.id) upper = QColor(0xf5, 0xd0, 0x20);
    if (icon == IDI_POLLING_ERROR.id) upper = QColor(0xe0, 0x20, 0x20);
    // A default QColor is invalid, so only the loading and polling-error numbers get a tint; the
    // offline icon gets neither tint nor light.
    if (upper.isValid()) {
        QPainterPath top;
        top.moveTo(centre.x() - radius, centre.y());
        // From the left point the arc sweeps -180 degrees, clockwise on screen, over the top to
        // the right point; closing the path runs back along the diameter.
        top.arcTo(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), 180.0, -180.0);
        top.closeSubpath();
        QRadialGradient shade(centre - QPointF(3.5, 5.0), radius * 1.4);
        shade.setColorAt(0.0, upper.lighter(160));
        shade.setColorAt(1.0, upper.darker(130));
        p.setBrush(shade);
        p.drawPath(top);
    }

    // The light sits at the head's lower left.
    if (icon == IDI_RUNNING.id || icon == IDI_APPLICATION_ICON.id) {
        const QPointF light(centre.x() - 5.5, centre.y() + 5.5);
        p.setPen(QPen(QColor(0x0a, 0x40, 0x0a), 0.8));
        p.setBrush(QColor(0x30, 0xe0, 0x30));
        p.drawEllipse(light, 3.2, 3.2);
    }
    return image;
}

QIcon RelaymarkIcon(int icon) {
    QIcon result;
    for (int size : {16, 32, 48}) result.addPixmap(QPixmap::fromImage(RelaymarkIconImage(icon, size)));
    return result;
}
