#pragma once

#include <QObject>

class Preferences;
class SystemBrightness;

// The light/dark choice shared by every screen. Observers connect to changed().
class ThemeProvider final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ThemeProvider)
public:
    // Starts reading the stored choice on the event loop, without waiting for it.
    ThemeProvider(Preferences& prefs, SystemBrightness& brightness, QObject* parent = nullptr);

    bool useSystemTheme() const { return m_useSystemTheme; }
    // The system's brightness while following the system; otherwise the stored choice.
    bool isDarkMode() const;
    // The user's request for dark mode on or off.
    void toggleTheme(bool isOn);

Q_SIGNALS:
    void changed();

private:
    void loadFromPrefs();
    void saveToPrefs();

    Preferences& m_prefs;
    SystemBrightness& m_brightness;
    bool m_useSystemTheme = true;
    bool m_storedDark = false;
};
