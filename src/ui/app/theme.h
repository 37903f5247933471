#pragma once

#include <QColor>
#include <QPalette>

// The application's two themes: blue primary colour, flat app bars, a real dark palette.
namespace appTheme {
QPalette palette(bool dark);
// The flat app bar: blue in the light theme, a dark surface in the dark one. No style sheet is
// used anywhere: style sheets cost every widget memory and time.
QColor appBarBackground(bool dark);
QColor appBarForeground(bool dark);
QColor primary(bool dark);
// True when the palette is a dark theme (dark window background).
bool isDark(const QPalette& palette);
} // namespace appTheme
