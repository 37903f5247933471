/*
 * Shows the progress and outcome of a RemoteUpgradeCheck: two addresses, a verdict, and a button
 * with a busy indicator. The view runs no check itself; a click only emits checkRequested. Results
 * come back through refresh(), which copies everything from the check passed in and keeps no
 * reference to it. Whoever owns the check therefore has to call refresh() after each change.
 */
#include "ui/maintenance/remote_check_view.h"

#include "core/maintenance/remote_upgrade_check.h"
#include "ui/app/busy_indicator.h"
#include "ui/maintenance/maintenance_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace mui = maintenanceUi;

namespace {
// The size is relative to the label's own font, so it scales with the application's: at 9 points a
// delta of 6 gives 15.
QLabel* centred(const QString& text, QWidget* parent, int pointSizeDelta = 0, bool bold = false) {
    QLabel* label = mui::text(text, parent, bold);
    label->setAlignment(Qt::AlignCenter);
    if (pointSizeDelta != 0) {
        QFont font = label->font();
        font.setPointSizeF(font.pointSizeF() + pointSizeDelta);
        label->setFont(font);
    }
    return label;
}
} // namespace

RemoteCheckView::RemoteCheckView(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    m_ownCaption = centred(QStringLiteral("Your Public IP"), this);
    m_ownIp = centred({}, this, 6, true);
    m_ownIp->setObjectName(QStringLiteral("OwnPublicIp"));
    m_moduleCaption = centred(QStringLiteral("Module\u2019s IP"), this);
    m_moduleIp = centred({}, this, 6, true);
    m_moduleIp->setObjectName(QStringLiteral("ModulePublicIp"));
    m_verdict = centred({}, this);
    m_verdict->setObjectName(QStringLiteral("NatResult"));
    m_verdict->setStyleSheet(QStringLiteral("color: #1E88E5;"));
    // The order in this list is the order from top to bottom.
    for (QWidget* w : {static_cast<QWidget*>(m_ownCaption), static_cast<QWidget*>(m_ownIp),
                       static_cast<QWidget*>(m_moduleCaption), static_cast<QWidget*>(m_moduleIp),
                       static_cast<QWidget*>(m_verdict)})
        column->addWidget(w);
    auto* row = new QHBoxLayout;
    m_button = mui::button(QStringLiteral("Check my IP"), this);
    m_button->setObjectName(QStringLiteral("CheckMyIp"));
    m_button->setIcon(mui::searchIcon(palette().color(QPalette::ButtonText)));
    m_spinner = new BusyIndicator(18, this);
    row->addWidget(m_button);
    row->addWidget(m_spinner);
    row->addStretch();
    column->addLayout(row);
    connect(m_button, &QPushButton::clicked, this, &RemoteCheckView::checkRequested);
}

// Each part depends on its own value, so one address can show while the other is still empty. A
// caption hides together with its address and never stands alone.
void RemoteCheckView::refresh(const maintenance::RemoteUpgradeCheck& check, bool hasHomeBattery) {
    m_ownCaption->setVisible(!check.ownPublicIp().isEmpty());
    m_ownIp->setVisible(!check.ownPublicIp().isEmpty());
    m_ownIp->setText(check.ownPublicIp());
    m_moduleCaption->setVisible(!check.moduleIp().isEmpty());
    m_moduleIp->setVisible(!check.moduleIp().isEmpty());
    m_moduleIp->setText(check.moduleIp());
    m_verdict->setVisible(!check.natResult().isEmpty());
    m_verdict->setText(check.natResult());
    m_spinner->setVisible(check.checkingNat());
    // The spinner takes the icon's place during a check. Painting the icon anew here also picks up
    // the palette's current button text colour.
    m_button->setIcon(check.checkingNat() ? QIcon() : mui::searchIcon(palette().color(QPalette::ButtonText)));
    // Disabled while a check runs, so a second click cannot request another, and whenever there is
    // no home battery.
    m_button->setEnabled(!check.checkingNat() && hasHomeBattery);
}
