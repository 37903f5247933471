#pragma once

#include <QColor>
#include <QPalette>

// The application's two themes: blue primary colour, flat app bars, a real dark palette.
namespace Theme {
QPalette palette(bool dark);
// The flat app bar: blue in the light theme, a dark surface in the dark one. No style sheet is
// used anywhere: style sheets cost every widget memory and time.
QColor appBarBackground(bool dark);
QColor appBarForeground(bool dark);
QColor primary(bool dark);
// Semantic colours shared by the drawn indicators.
QColor good();
QColor warning();
QColor danger();
bool isDark(const QPalette& palette);
} // namespace Theme
