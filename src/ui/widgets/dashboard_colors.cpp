/*
 * Turns dashboard states into fixed colours and derives the remaining colours from the palette.
 * The gauge and text colours start from cardSurface() and mix in a share of the text colour, so
 * they follow the theme and keep their contrast with the card.
 */
#include "ui/widgets/dashboard_colors.h"

#include "ui/app/theme.h"

namespace dashboardColors {

QColor bandColor(dashboard::SocBand band) {
    switch (band) {
    case dashboard::SocBand::red:
        return QColor::fromRgba(kRed);
    case dashboard::SocBand::orange:
        return QColor::fromRgba(kOrange);
    case dashboard::SocBand::lightGreen:
        return QColor::fromRgba(kLightGreen);
    case dashboard::SocBand::green:
        return QColor::fromRgba(kGreen);
    case dashboard::SocBand::grey:
        break;
    }
    // Grey also serves a value outside the enum. The switch has no default, which lets compilers
    // warn when a new band is not handled.
    return QColor::fromRgba(kGrey);
}

QColor statusColor(DotStatus status) {
    switch (status) {
    case DotStatus::online:
        return QColor::fromRgba(kGreen);
    case DotStatus::moduleOffline:
        return QColor::fromRgba(kOrange);
    case DotStatus::appOffline:
        break;
    }
    return QColor::fromRgba(kRed);
}

QColor mix(const QColor& a, const QColor& b, double t) {
    // t is not limited, so callers must keep it within 0 to 1. Alpha is blended too: two opaque
    // colours give an opaque result.
    const auto blend = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(blend(a.redF(), b.redF()), blend(a.greenF(), b.greenF()),
                            blend(a.blueF(), b.blueF()), blend(a.alphaF(), b.alphaF()));
}

QColor cardSurface(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window);
    // A dark card is lifted slightly from the window: a grey of 32 becomes about 45.
    if (appTheme::isDark(palette))
        return mix(window, Qt::white, 0.06);
    return palette.color(QPalette::Base);
}

QColor cardBorder(const QPalette& palette) {
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(appTheme::isDark(palette) ? 0.10f : 0.09f);
    return c;
}

QColor cardShadow(const QPalette& palette) {
    return appTheme::isDark(palette) ? QColor(0, 0, 0, 70) : QColor(20, 30, 50, 22);
}

QColor gaugeTrack(const QPalette& palette) {
    return mix(cardSurface(palette), palette.color(QPalette::WindowText),
               appTheme::isDark(palette) ? 0.16 : 0.09);
}

QColor gaugeTick(const QPalette& palette) {
    return mix(cardSurface(palette), palette.color(QPalette::WindowText),
               appTheme::isDark(palette) ? 0.40 : 0.35);
}

QColor secondaryText(const QPalette& palette) {
    // The largest text share of the three mixes: black text on a white card gives a grey of about
    // 97.
    return mix(cardSurface(palette), palette.color(QPalette::WindowText),
               appTheme::isDark(palette) ? 0.68 : 0.62);
}

} // namespace dashboardColors
