#pragma once

#include "app/application.h"
#include "app/command_line.h"
#include "app/window_activation.h"
#include "ui/app/desktop_brightness.h"

#include <QCoro/QCoroTask>
#include <memory>

class AppTray;
class ThemeProvider;
class TrayBalloon;
class WindowPrompts;
class ZelvionBMSMonitorApp;
namespace history {
class HistoryRecorder;
}

namespace app {

// The window app: the application (services, monitoring lock, outputs) with the root window, its
// page factory, the tray icon and the hand-over of later starts on the same store.
class WindowApp final {
public:
    explicit WindowApp(AppEnvironment::Options environment = {});
    ~WindowApp();
    Q_DISABLE_COPY_MOVE(WindowApp)

    // Start-up sequence, then the root window is shown (or made and left hidden, as when it was
    // closed to the tray: the tray icon or a later start shows it).
    QCoro::Task<> run(bool showWindow = true);
    // Raises the window (from the tray too), as a later start asks.
    void raiseWindow();

    Application& application() { return *m_app; }
    AppEnvironment& env() { return m_app->env(); }
    ZelvionBMSMonitorApp* root() { return m_root.get(); }
    AppTray* tray() { return m_tray.get(); }
    WindowActivation& activation() { return m_activation; }

private:
    void setUpTray();
    void openNotifiedBattery(const QString& ruleKey);
    void watchHistory();

    std::unique_ptr<Application> m_app;
    std::unique_ptr<DesktopBrightness> m_brightness; // made with the theme holder
    WindowActivation m_activation;
    std::unique_ptr<ThemeProvider> m_theme;
    std::unique_ptr<ZelvionBMSMonitorApp> m_root;
    std::unique_ptr<WindowPrompts> m_prompts;
    std::unique_ptr<AppTray> m_tray;
    std::unique_ptr<TrayBalloon> m_balloon;
    history::HistoryRecorder* m_watchedHistory = nullptr;
};

// The window program's main once its command line asked for the window: one window per store
// (a later start hands over and exits 0), then the event loop. command: a `run` command.
int runWindowApp(int argc, char* argv[], const Command& command);

} // namespace app
