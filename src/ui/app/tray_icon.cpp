/*
 * Keeps a battery icon and tooltip in step with the latest figures and sends notifications through
 * the same icon. Each figuresEvaluated signal leads to updateSummary(), which condenses the
 * figures into a bank summary and redraws what changed. An event filter on the attached window
 * turns a close into a hide while the icon is there to bring the window back. TrayBalloon borrows
 * the icon from AppTray, so the tray has to outlive it, and its init() must run before show() can
 * succeed.
 */
#include "ui/app/tray_icon.h"

#include "core/app/preference_keys.h"
#include "core/notifications/bank_summary.h"
#include "core/notifications/notification_service.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace {

// A battery drawn in code, filled to the lowest state of charge (grey when none is known).
QIcon batteryIcon(int charge) {
    QPixmap pm(64, 64);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor outline(0x1E, 0x88, 0xE5);
    p.setPen(QPen(outline, 5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(8, 14, 44, 36), 6, 6);
    p.setPen(Qt::NoPen);
    p.setBrush(outline);
    p.drawRoundedRect(QRectF(53, 24, 7, 16), 2, 2);
    if (charge >= 0) {
        // Up to 20 is red, 21 to 50 orange, and 51 upwards green.
        const QColor fill = charge <= 20   ? QColor(0xD3, 0x2F, 0x2F)
                            : charge <= 50 ? QColor(0xF5, 0x7C, 0x00)
                                           : QColor(0x2E, 0x7D, 0x32);
        p.setBrush(fill);
        // The full bar is 32 units wide, so a charge of 50 gives 16. The clamp keeps a reading
        // above 100 inside the outline.
        p.drawRoundedRect(QRectF(14, 20, 32.0 * qBound(0, charge, 100) / 100.0, 24), 3, 3);
    }
    return QIcon(pm);
}

} // namespace

AppTray::AppTray(Preferences& prefs, NotificationService& notifications, QObject* parent)
    : QObject(parent), m_prefs(prefs), m_notifications(notifications) {
    // Without a tray m_icon stays null, which is what isAvailable() reports and what the other
    // methods test before they use it.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_icon = new QSystemTrayIcon(this);
    // The menu has no parent, and setContextMenu() does not take ownership, so the destructor
    // deletes it.
    m_menu = new QMenu;
    QAction* show = m_menu->addAction(QStringLiteral("Show Zelvion-BMS Monitor"));
    connect(show, &QAction::triggered, this, &AppTray::showWindow);
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QStringLiteral("Quit"));
    connect(quit, &QAction::triggered, qApp, &QCoreApplication::quit);
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    connect(&m_notifications, &NotificationService::figuresEvaluated, this, &AppTray::updateSummary);
    // Run once before the icon is shown, so that it has a picture. The drawn charge starts at -2,
    // so even an unknown charge (-1) counts as a change and gets drawn.
    updateSummary();
    m_icon->show();
}

AppTray::~AppTray() {
    delete m_menu;
}

bool AppTray::isAvailable() const {
    return m_icon != nullptr;
}

QString AppTray::toolTip() const {
    return bankTooltip(summarizeBank(m_notifications.lastFigures(), m_notifications.lastBatteryConfigs()));
}

void AppTray::updateSummary() {
    if (!m_icon)
        return;
    const BankSummary summary =
        summarizeBank(m_notifications.lastFigures(), m_notifications.lastBatteryConfigs());
    m_icon->setToolTip(bankTooltip(summary));
    // Rounding comes before the comparison: 79.6 and 80.2 both give 80 and cause no redraw.
    const int charge = summary.lowestCharge ? qRound(*summary.lowestCharge) : -1;
    if (charge != m_drawnCharge) { // the icon is redrawn only when the charge it shows changes
        m_drawnCharge = charge;
        m_icon->setIcon(batteryIcon(charge));
    }
}

void AppTray::attachWindow(QMainWindow* window) {
    // A window attached earlier must lose the filter, or closing it would still pass through here.
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (window)
        window->installEventFilter(this);
}

void AppTray::showWindow() {
    if (!m_window)
        return;
    if (m_window->isMinimized())
        m_window->showNormal();
    else
        m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool AppTray::eventFilter(QObject* watched, QEvent* event) {
    // The event type first: the window also sends events while it is being destroyed, when it can
    // no longer be looked at as a main window.
    if (event->type() == QEvent::Close && watched == m_window && m_icon && m_icon->isVisible() &&
        m_prefs.value(prefKeys::keepRunningInTray)) {
        ZLOG(lcApp, QStringLiteral("[Tray] Window closed; still running in the tray."));
        // Both steps are needed: ignoring the event tells Qt that the close was refused, and
        // returning true keeps the window's own handler from accepting it after all.
        event->ignore();
        m_window->hide();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

TrayBalloon::TrayBalloon(AppTray& tray, QObject* parent) : NotificationFacility(parent), m_tray(tray) {
    // The click signal does not say which message was clicked, so the payload of the newest one
    // stands for it; an empty payload activates nothing.
    if (QSystemTrayIcon* icon = m_tray.icon())
        connect(icon, &QSystemTrayIcon::messageClicked, this, [this] {
            if (!m_lastPayload.isEmpty())
                Q_EMIT activated(m_lastPayload);
        });
}

QCoro::Task<FacilityKind> TrayBalloon::init() {
    // Until this has run the kind is none, and show() answers with a failure.
    m_kind = m_tray.isAvailable() && QSystemTrayIcon::supportsMessages() ? FacilityKind::trayBalloon
                                                                         : FacilityKind::none;
    co_return m_kind;
}

QString TrayBalloon::description() const {
    return m_kind == FacilityKind::trayBalloon ? QStringLiteral("messages of the tray icon")
                                               : QStringLiteral("no system tray");
}

QCoro::Task<Result<void>> TrayBalloon::show(DesktopNotification notification) {
    QSystemTrayIcon* icon = m_tray.icon();
    if (m_kind != FacilityKind::trayBalloon || !icon)
        co_return failure(QStringLiteral("the tray icon cannot show messages"));
    m_lastPayload = notification.payload;
    icon->showMessage(notification.title, notification.body,
                      notification.critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information,
                      10000);
    co_return {};
}
