#pragma once

#include <QColor>
#include <QPalette>

// The application's two themes: blue primary colour, flat app bars, a real dark palette.
namespace Theme {
QPalette palette(bool dark);
QString styleSheet(bool dark);
QColor primary(bool dark);
// Semantic colours shared by the drawn indicators.
QColor good();
QColor warning();
QColor danger();
bool isDark(const QPalette& palette);
} // namespace Theme
