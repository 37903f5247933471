#pragma once

#include "core/platform/system_brightness.h"

class QDBusVariant;

// The desktop's light or dark preference. Read from the freedesktop settings portal
// ("org.freedesktop.appearance" / "color-scheme", which GNOME, KDE and others publish) and
// followed as it changes; where no portal answers, taken from the platform theme's palette at
// start-up. Never blocks: the portal is asked asynchronously.
class DesktopBrightness final : public SystemBrightness {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(DesktopBrightness)
public:
    explicit DesktopBrightness(QObject* parent = nullptr);
    bool isDark() const override { return m_dark; }

private Q_SLOTS:
    void onSettingChanged(const QString& group, const QString& key, const QDBusVariant& value);

private:
    void applyColorScheme(const QVariant& value);
    bool m_dark = false;
};
