// Writes assets/images/inverter.png, the inverter picture of the power-flow strip at 128 pixels,
// from the same drawing the application uses:
//   cmake --build build --target make_inverter_png && build/bin/make_inverter_png assets/images/inverter.png
#include "dashboard/inverter_picture.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("inverter.png");
    QImage image(128, 128, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintInverterPicture(p);
    p.end();
    return image.save(out) ? 0 : 1;
}
