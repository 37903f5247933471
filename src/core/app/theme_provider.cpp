/*
 * Decides between dark and light by combining a follow-the-system flag with a stored choice. The
 * constructor subscribes to the system's brightness and queues the first read of the preferences,
 * so until the event loop runs the theme follows the system. toggleTheme() later changes these
 * members, writes them back and then emits changed().
 */
#include "core/app/theme_provider.h"

#include "core/app/preference_keys.h"
#include "core/platform/preferences.h"
#include "core/platform/system_brightness.h"

#include <QTimer>

ThemeProvider::ThemeProvider(Preferences& prefs, SystemBrightness& brightness, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_brightness(brightness) {
    // While the theme follows the system, a change of the system's brightness is a change here.
    connect(&m_brightness, &SystemBrightness::changed, this, [this] {
        if (m_useSystemTheme)
            Q_EMIT changed();
    });
    QTimer::singleShot(0, this, &ThemeProvider::loadFromPrefs);
}

bool ThemeProvider::isDarkMode() const {
    return m_useSystemTheme ? m_brightness.isDark() : m_storedDark;
}

void ThemeProvider::toggleTheme(bool isOn) {
    // Asking for what the system shows now means following it: with a dark system, isOn true sets
    // m_useSystemTheme, while isOn false stores light as a fixed choice.
    if (isOn == m_brightness.isDark()) {
        m_useSystemTheme = true;
    } else {
        m_useSystemTheme = false;
        m_storedDark = isOn;
    }
    saveToPrefs();
    Q_EMIT changed();
}

void ThemeProvider::loadFromPrefs() {
    m_useSystemTheme = m_prefs.value(prefKeys::useSystemTheme);
    m_storedDark = m_prefs.find(prefKeys::isDarkMode).value_or(m_brightness.isDark());
    if (m_useSystemTheme)
        m_storedDark = m_brightness.isDark();
    Q_EMIT changed();
}

void ThemeProvider::saveToPrefs() {
    m_prefs.setValue(prefKeys::useSystemTheme, m_useSystemTheme);
    m_prefs.setValue(prefKeys::isDarkMode, m_storedDark);
}
