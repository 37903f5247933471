#pragma once

#include <QPixmap>

// The inverter picture at the end of the power-flow strip (":/assets/images/inverter.png"),
// scaled once per size and device pixel ratio and shared by every strip.
QPixmap inverterPicture(int logicalSize, qreal devicePixelRatio);
