/*
 * Holds the page stack and applies the theme to the whole application. A change in the
 * ThemeProvider leads to applyTheme(), which swaps the application palette and cross-fades from a
 * picture of the old look. Window state and application state changes feed the one flag
 * m_wasMinimized, from which resumed() is emitted. The navigator is created by start(), so
 * navigator() is null before that.
 */
#include "ui/app/root_window.h"

#include "core/app/theme_provider.h"
#include "core/platform/app_lifecycle.h"
#include "ui/app/theme.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedWidget>
#include <QWindowStateChangeEvent>

ZelvionBMSMonitorApp::ZelvionBMSMonitorApp(ThemeProvider& theme, AppLifecycle& lifecycle, QWidget* parent)
    : QMainWindow(parent), m_theme(theme), m_lifecycle(lifecycle), m_stack(new QStackedWidget(this)) {
    setWindowTitle(QStringLiteral("Zelvion-BMS Monitor"));
    setObjectName(QStringLiteral("ZelvionBMSMonitorApp"));
    setCentralWidget(m_stack);
    resize(1100, 860);
    setMinimumSize(360, 480);
    connect(&m_theme, &ThemeProvider::changed, this, [this] { applyTheme(true); });
    // Losing focus alone does not count: here just Hidden or Suspended sets the flag. Whichever of
    // this handler and changeEvent() sees the return first clears the flag, so the other does not
    // emit resumed() again.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationHidden || state == Qt::ApplicationSuspended)
            m_wasMinimized = true;
        else if (state == Qt::ApplicationActive && m_wasMinimized) {
            m_wasMinimized = false;
            Q_EMIT m_lifecycle.resumed();
        }
    });
    // Nothing is on screen yet, so there is no fade.
    applyTheme(false);
}

void ZelvionBMSMonitorApp::start(StackNavigator::Factory factory) {
    m_navigator = new StackNavigator(m_stack, std::move(factory), this);
    m_navigator->replace(PageRequest::route(routes::home));
}

void ZelvionBMSMonitorApp::changeEvent(QEvent* event) {
    if (event->type() == QEvent::WindowStateChange) {
        const auto* e = static_cast<QWindowStateChangeEvent*>(event);
        const bool was = e->oldState() & Qt::WindowMinimized;
        const bool is = windowState() & Qt::WindowMinimized;
        if (is)
            m_wasMinimized = true;
        else if (was && m_wasMinimized) {
            // Back in the foreground after being minimised.
            m_wasMinimized = false;
            Q_EMIT m_lifecycle.resumed();
        }
    }
    QMainWindow::changeEvent(event);
}

void ZelvionBMSMonitorApp::applyTheme(bool animate) {
    const bool dark = m_theme.isDarkMode();
    // The first call passes even if the mode equals m_dark's default, since a palette has yet to
    // be set.
    if (m_themeApplied && dark == m_dark)
        return;
    QLabel* overlay = nullptr;
    if (animate && m_themeApplied && isVisible()) {
        // Cross-fade: the old look fades out over the new one.
        overlay = new QLabel(this);
        // Has to come before setPalette(), or the picture would show the new look.
        overlay->setPixmap(grab());
        overlay->setGeometry(rect());
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        overlay->show();
    }
    m_dark = dark;
    m_themeApplied = true;
    QApplication::setPalette(appTheme::palette(dark));
    if (overlay) {
        overlay->raise();
        auto* effect = new QGraphicsOpacityEffect(overlay);
        overlay->setGraphicsEffect(effect);
        auto* fade = new QPropertyAnimation(effect, "opacity", overlay);
        fade->setDuration(kThemeChangeMs);
        fade->setStartValue(1.0);
        fade->setEndValue(0.0);
        fade->setEasingCurve(QEasingCurve::InOutQuad);
        // The effect and the animation are children of the overlay and go with it.
        connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
        fade->start();
    }
}
