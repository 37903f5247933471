/*
 * Judges the desktop dark when the palette's window colour is darker than its text colour.
 */
#include "app/palette_brightness.h"

#include <QGuiApplication>
#include <QPalette>

PaletteBrightness::PaletteBrightness(QObject* parent) : SystemBrightness(parent) {
    const QPalette p = QGuiApplication::palette();
    m_dark = p.color(QPalette::Window).lightness() < p.color(QPalette::WindowText).lightness();
}
