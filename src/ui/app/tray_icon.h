#pragma once

#include "core/notifications/notification_facility.h"

#include <QObject>
#include <QPointer>

class NotificationService;
class Preferences;
class QMainWindow;
class QMenu;
class QSystemTrayIcon;

// The application's tray icon, where the desktop has a system tray: its tooltip sums up the bank
// after every poll (batteries online, lowest state of charge) and its menu shows the window or
// quits. With the preference keepRunningInTray on, closing the window hides it and the
// application keeps polling and evaluating rules in the background.
class AppTray final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AppTray)
public:
    AppTray(Preferences& prefs, NotificationService& notifications, QObject* parent = nullptr);
    ~AppTray() override;

    bool isAvailable() const;
    QSystemTrayIcon* icon() const { return m_icon; }
    QString toolTip() const;

    // Watches the window's close requests and shows it from the menu and on activation.
    void attachWindow(QMainWindow* window);
    // Brings the window back: shown, raised and activated.
    void showWindow();

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void updateSummary();

    Preferences& m_prefs;
    NotificationService& m_notifications;
    QSystemTrayIcon* m_icon = nullptr;
    QMenu* m_menu = nullptr;
    QPointer<QMainWindow> m_window;
    int m_drawnCharge = -2; // the charge drawn in the icon; -1: none known
};

// Shows notifications as balloon messages of the tray icon: the fallback when the desktop has no
// notification service.
class TrayBalloon final : public NotificationFacility {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayBalloon)
public:
    explicit TrayBalloon(AppTray& tray, QObject* parent = nullptr);

    QCoro::Task<FacilityKind> init() override;
    FacilityKind kind() const override { return m_kind; }
    QString description() const override;
    QCoro::Task<Result<void>> show(DesktopNotification notification) override;

private:
    AppTray& m_tray;
    FacilityKind m_kind = FacilityKind::none;
    QString m_lastPayload;
};
