#pragma once

#include "platform/system_brightness.h"

// The desktop's brightness as the platform theme reports it through the application's
// initial palette (GTK, KDE and the portal-backed themes set it). Read once, before the
// application applies its own palette.
class PaletteBrightness : public SystemBrightness {
    Q_OBJECT
public:
    explicit PaletteBrightness(QObject* parent = nullptr);
    bool isDark() const override { return m_dark; }

private:
    bool m_dark = false;
};
