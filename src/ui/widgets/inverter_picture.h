#pragma once

#include <QPixmap>

class QPainter;

// The inverter picture at the end of the power-flow strip: the inverter symbol (a box split by
// a diagonal, direct current above, a sine wave below) on a rounded slate tile that reads well on
// light and dark backgrounds. Drawn in code, rendered once per size and device pixel ratio and
// shared by every strip.
QPixmap inverterPicture(int logicalSize, qreal devicePixelRatio);

// Paints the picture on a 128 by 128 canvas (scale the painter for other sizes).
void paintInverterPicture(QPainter& p);
