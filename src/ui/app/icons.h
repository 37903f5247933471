#pragma once

#include <QColor>
#include <QIcon>

// Line icons drawn in code, so the application looks the same on every desktop and needs no
// icon theme.
namespace Icons {
QIcon home(const QColor& color);
QIcon settings(const QColor& color);
QIcon back(const QColor& color);
} // namespace Icons
