/*
 * Serves the picture from QPixmapCache, scaling it from the resource again whenever the cache has
 * no entry for that size and ratio.
 */
#include "ui/dashboard/inverter_picture.h"

#include <QPixmapCache>

QPixmap inverterPicture(int logicalSize, qreal devicePixelRatio) {
    const QString key = QStringLiteral("zelvion/inverter/%1@%2").arg(logicalSize).arg(devicePixelRatio);
    QPixmap scaled;
    if (QPixmapCache::find(key, &scaled))
        return scaled;
    const QPixmap source(QStringLiteral(":/assets/images/inverter.png"));
    // Physical pixels: 48 at ratio 1.5 gives 72.
    const int side = qRound(logicalSize * devicePixelRatio);
    if (source.isNull()) {
        scaled = QPixmap(side, side);
        scaled.fill(Qt::transparent);
    } else {
        scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    scaled.setDevicePixelRatio(devicePixelRatio);
    QPixmapCache::insert(key, scaled);
    return scaled;
}
