#pragma once

#include "ui/app/stack_navigator.h"

#include <QMainWindow>

class AppLifecycle;
class QStackedWidget;
class ThemeProvider;

// The root of the screen tree: the window titled "Zelvion-BMS Monitor", its navigation stack
// with the routes "/" and "/settings", and the theme mode taken from the theme holder.
class ZelvionBMSMonitorApp : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int kThemeChangeMs = 200;

    ZelvionBMSMonitorApp(ThemeProvider& theme, AppLifecycle& lifecycle, QWidget* parent = nullptr);

    // Installs the page factory and opens the initial route "/".
    void start(StackNavigator::Factory factory);
    StackNavigator* navigator() const { return m_navigator; }
    bool darkThemeApplied() const { return m_dark; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyTheme(bool animate);

    ThemeProvider& m_theme;
    AppLifecycle& m_lifecycle;
    QStackedWidget* m_stack;
    StackNavigator* m_navigator = nullptr;
    bool m_dark = false;
    bool m_themeApplied = false;
    bool m_wasMinimized = false;
};
