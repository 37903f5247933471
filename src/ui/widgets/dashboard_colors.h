#pragma once

#include "core/dashboard/dot_status.h"
#include "core/dashboard/indicator_logic.h"

#include <QColor>
#include <QPalette>

// The fixed colours that carry meaning on the dashboard (the same in light and dark themes),
// and the surface colours derived from the widget palette.
namespace dashboardColors {

inline constexpr QRgb kRed = 0xffe53935;
inline constexpr QRgb kOrange = 0xfffb8c00;
inline constexpr QRgb kLightGreen = 0xff8bc34a;
inline constexpr QRgb kGreen = 0xff2e9e4f;
inline constexpr QRgb kGrey = 0xff9e9e9e;

QColor bandColor(dashboard::SocBand band);
QColor statusColor(DotStatus status);

// Card surface, its border and the shadow colour.
QColor cardSurface(const QPalette& palette);
QColor cardBorder(const QPalette& palette);
QColor cardShadow(const QPalette& palette);

// The gauge's track (axis line) and its tick marks.
QColor gaugeTrack(const QPalette& palette);
QColor gaugeTick(const QPalette& palette);

// Secondary text (labels of figure rows).
QColor secondaryText(const QPalette& palette);

// Mixes b into a by the fraction t (0 = a, 1 = b).
QColor mix(const QColor& a, const QColor& b, double t);

} // namespace dashboardColors
