#pragma once

#include <QColor>
#include <QIcon>
#include <QString>

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// Small pieces the maintenance screens share, drawn so they follow the theme.
namespace maintenanceUi {

inline const QColor kGreen{0x2E, 0x7D, 0x32};
inline const QColor kTeal{0x00, 0x89, 0x7B};
inline const QColor kRed{0xD3, 0x2F, 0x2F};

QLabel* text(const QString& text, QWidget* parent, bool bold = false);
QLabel* greyText(const QString& text, QWidget* parent);
// A tinted box holding wrapped text (and optionally an icon in front of it).
QFrame* tintedBox(const QColor& background, const QColor& border, QLabel* label, const QIcon& icon,
                  QWidget* parent);
QPushButton* button(const QString& text, QWidget* parent);

// Painted icons.
QIcon wifiIcon(const QColor& color, bool crossedOut = false);
QIcon eyeIcon(const QColor& color, bool crossedOut = false);
QIcon updateIcon(const QColor& color);
QIcon searchIcon(const QColor& color);

} // namespace maintenanceUi
