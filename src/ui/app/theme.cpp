/*
 * Builds the two palettes and the app bar colours from one flag, dark or light. The accent from
 * primary() feeds highlights and links in both palettes and is also the light app bar's
 * background, so a change there reaches all of these. Nothing is kept between calls: each function
 * computes its value afresh, and isDark() recovers the flag from a palette by measuring its window
 * colour.
 */
#include "ui/app/theme.h"

namespace appTheme {

QColor primary(bool dark) {
    return dark ? QColor(0x64, 0xB5, 0xF6) : QColor(0x15, 0x65, 0xC0);
}

// Lightness runs from 0 to 255, so 128 splits it in half. The dark window colour built below
// measures (18 + 26) / 2 = 22 and the light one about 245, so a palette from either branch is
// recognised; a new window colour must stay on its side of 128.
bool isDark(const QPalette& palette) {
    return palette.color(QPalette::Window).lightness() < 128;
}

QPalette palette(bool dark) {
    QPalette p;
    const QColor accent = primary(dark);
    if (dark) {
        const QColor window(0x12, 0x15, 0x1A), base(0x1C, 0x21, 0x28), alt(0x24, 0x2A, 0x33),
            text(0xE7, 0xEA, 0xEE), muted(0x9A, 0xA4, 0xB1);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, alt);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, alt);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, alt);
        p.setColor(QPalette::ToolTipText, text);
        p.setColor(QPalette::PlaceholderText, muted);
        p.setColor(QPalette::Mid, QColor(0x3A, 0x42, 0x4D));
        p.setColor(QPalette::Midlight, QColor(0x2C, 0x33, 0x3D));
        p.setColor(QPalette::Dark, QColor(0x0B, 0x0D, 0x10));
        p.setColor(QPalette::Shadow, QColor(0, 0, 0));
        p.setColor(QPalette::Light, QColor(0x33, 0x3B, 0x46));
        p.setColor(QPalette::BrightText, QColor(0xFF, 0x8A, 0x80));
        p.setColor(QPalette::Highlight, accent);
        p.setColor(QPalette::HighlightedText, QColor(0x0B, 0x1A, 0x2A));
        p.setColor(QPalette::Link, accent);
        // These must follow the calls without a group, which set the colour for every group:
        // placed earlier, they would be overwritten and disabled text would look enabled.
        p.setColor(QPalette::Disabled, QPalette::Text, muted);
        p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    } else {
        const QColor window(0xF3, 0xF5, 0xF8), base(0xFF, 0xFF, 0xFF), alt(0xEE, 0xF1, 0xF5),
            text(0x1A, 0x1F, 0x27), muted(0x6B, 0x75, 0x82);
        p.setColor(QPalette::Window, window);
        p.setColor(QPalette::WindowText, text);
        p.setColor(QPalette::Base, base);
        p.setColor(QPalette::AlternateBase, alt);
        p.setColor(QPalette::Text, text);
        p.setColor(QPalette::Button, base);
        p.setColor(QPalette::ButtonText, text);
        p.setColor(QPalette::ToolTipBase, QColor(0x30, 0x36, 0x3F));
        p.setColor(QPalette::ToolTipText, QColor(0xF5, 0xF6, 0xF8));
        p.setColor(QPalette::PlaceholderText, muted);
        p.setColor(QPalette::Mid, QColor(0xC9, 0xD0, 0xD9));
        p.setColor(QPalette::Midlight, QColor(0xE2, 0xE6, 0xEC));
        p.setColor(QPalette::Dark, QColor(0x9A, 0xA3, 0xAE));
        p.setColor(QPalette::Shadow, QColor(0x5A, 0x63, 0x70));
        p.setColor(QPalette::Light, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::BrightText, QColor(0xC6, 0x28, 0x28));
        p.setColor(QPalette::Highlight, accent);
        p.setColor(QPalette::HighlightedText, QColor(0xFF, 0xFF, 0xFF));
        p.setColor(QPalette::Link, accent);
        p.setColor(QPalette::Disabled, QPalette::Text, muted);
        p.setColor(QPalette::Disabled, QPalette::WindowText, muted);
        p.setColor(QPalette::Disabled, QPalette::ButtonText, muted);
    }
    return p;
}

QColor appBarBackground(bool dark) {
    // The foreground below is chosen for these backgrounds, so the two have to change together:
    // near-white on the dark surface, white on the accent.
    return dark ? QColor(0x1A, 0x1F, 0x26) : primary(false);
}

QColor appBarForeground(bool dark) {
    return dark ? QColor(0xE7, 0xEA, 0xEE) : QColor(0xFF, 0xFF, 0xFF);
}

} // namespace appTheme
