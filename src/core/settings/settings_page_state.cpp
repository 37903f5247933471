/*
 * Moves the settings screen's values between the preference store and memory, and runs its two
 * network actions, the manifest fetch and the public address check. An edit that is kept changes
 * the members, redraws, then goes through saveSettings(), which writes the battery list, the grid
 * voltage and the startup choice together. The battery list and the remote check are child objects
 * whose change signals are passed on as this object's own. m_isShown is the shared switch: once
 * false, a load no longer redraws and a finished manifest fetch neither shows a message nor opens
 * a page.
 */
#include "core/settings/settings_page_state.h"

#include "core/app/preference_keys.h"
#include "core/maintenance/firmware.h"
#include "core/maintenance/remote_upgrade_check.h"
#include "core/maintenance/upgrade_page_state.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/logging.h"
#include "core/platform/navigator.h"
#include "core/platform/preferences.h"
#include "core/platform/user_prompts.h"

#include <QPointer>
#include <cmath>

namespace {

// The text stored when no grid voltage has ever been saved.
const QString kDefaultGridVoltage = QStringLiteral("220");

// A number as the grid voltage is typed: "230", "230.5", ".5", "0". Infinity and NaN are not
// voltages, whatever the number reader makes of them.
std::optional<double> readNumber(const QString& text) {
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// What the user is told when the firmware manifest could not be read; an unreadable one is only
// logged.
void showManifestFailure(const maintenance::ManifestFailure& failure, UserPrompts& prompts) {
    using Kind = maintenance::ManifestFailure::Kind;
    if (failure.kind == Kind::unreachable)
        prompts.showMessage(QStringLiteral("Cannot reach OTA server"));
    else if (failure.kind == Kind::status)
        prompts.showMessage(QStringLiteral("Error %1 fetching manifest").arg(failure.status));
    else
        ZLOG(lcSettings, QStringLiteral("SettingsPage unreadable manifest: %1").arg(failure.detail));
}

} // namespace

SettingsPageState::SettingsPageState(const AppServices& services, UserPrompts& prompts, QObject* parent)
    : QObject(parent), m_services(services), m_prompts(prompts),
      m_batteries(new BatteryListState(services, prompts, this)),
      m_remoteCheck(new maintenance::RemoteUpgradeCheck(services.http, services.deployment, this)) {
    // batteryAdded() is emitted before changed(), so the panel index set by the handler below is
    // already in place when this relay makes the view redraw.
    connect(m_batteries, &BatteryListState::changed, this, &SettingsPageState::changed);
    connect(m_batteries, &BatteryListState::saveRequested, this, &SettingsPageState::saveSettings);
    // A new entry opens in the battery panel.
    connect(m_batteries, &BatteryListState::batteryAdded, this,
            [this] { m_expandedPanelIndex = kBatteryPanelIndex; });
    connect(m_batteries, &BatteryListState::scrollToTopRequested, this,
            &SettingsPageState::scrollToTopRequested);
    connect(m_batteries, &BatteryListState::closeRequested, this, &SettingsPageState::closeScreen);
    connect(m_remoteCheck, &maintenance::RemoteUpgradeCheck::changed, this, &SettingsPageState::changed);
}

// Nothing to release by hand: the battery list and the remote check have this object as parent and
// are deleted with it.
SettingsPageState::~SettingsPageState() = default;

void SettingsPageState::redraw() {
    Q_EMIT changed();
}

// For a screen that is already gone, so it lowers the flags without navigating; closeScreen() is
// the variant that also leaves the page.
void SettingsPageState::screenClosed() {
    m_isShown = false;
    m_batteries->screenClosed();
    m_remoteCheck->screenClosed();
}

QCoro::Task<> SettingsPageState::checkNatStatus() {
    return m_remoteCheck->checkNatStatus(m_batteries->configList(), m_batteries->homeBatteryId());
}

QCoro::Task<> SettingsPageState::navigateToUpgradePage() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage Navigating to UpgradePage."));
    // Turns null if this object is destroyed while the fetch is suspended. The test after the
    // await must look at it before m_isShown, because that flag lives in the object itself.
    QPointer<SettingsPageState> guard(this);
    Navigator& navigator = m_services.navigator;
    const Result<maintenance::FirmwareManifest, maintenance::ManifestFailure> manifest =
        co_await maintenance::fetchManifest(m_services.http, m_services.deployment.cloudUrl,
                                            m_manifestTimeout);
    // The settings screen may have gone meanwhile: no message over the screen shown now, nothing
    // opened on top of it.
    if (!guard || !m_isShown)
        co_return;
    if (!manifest) {
        showManifestFailure(manifest.error(), m_prompts);
        co_return;
    }
    // Takes the address as the remote check holds it at this moment; no new check is started for
    // it.
    const QString deviceIp = m_remoteCheck->ownPublicAddress();
    const maintenance::UpgradeArgs args{deviceIp, manifest->version, manifest->bin, std::nullopt,
                                        manifest->sha256};
    PageRequest request{routes::upgrade, args.toMap()};
    // Last step on purpose: the screen may be gone when push finishes, so code added after it
    // would have to test the guard again before using a member.
    co_await navigator.push(std::move(request));
}

void SettingsPageState::closeScreen() {
    // The flags go down before the navigation, so work that finishes during or after it already
    // finds the screen closed.
    m_isShown = false;
    m_batteries->screenClosed();
    // The settings screen always lies on another one; should it ever be the last, the dashboard
    // takes its place rather than leaving an empty window.
    if (m_services.navigator.canPop())
        m_services.navigator.pop();
    else
        m_services.navigator.replace(PageRequest::route(routes::home));
}

void SettingsPageState::load() {
    loadSettings();
}

void SettingsPageState::save() {
    saveSettings();
}

void SettingsPageState::loadSettings() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage _loadSettings called."));
    m_batteries->load();
    loadGridVoltage();
    m_openOverviewOnStartup = m_services.prefs.value(prefKeys::openOverviewOnStartup);
    ZLOG(lcSettings, QStringLiteral("SettingsPage loaded %1: %2")
                         .arg(prefKeys::openOverviewOnStartup.name, boolText(m_openOverviewOnStartup)));
    if (m_isShown) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage settings loaded, updating the screen."));
        redraw();
    }
}

// Clearing the voltage removes the key, so the next load starts from the default "220" again, just
// as on a first run.
void SettingsPageState::loadGridVoltage() {
    const Preferences& prefs = m_services.prefs;
    // A key holding a real number instead of a text reads as that number's text, as on the dashboard.
    m_savedGridVoltage =
        prefs.contains(prefKeys::gridVoltage) ? readGridVoltageText(prefs) : kDefaultGridVoltage;
    m_gridVoltageInput = m_savedGridVoltage;
    ZLOG(lcSettings, QStringLiteral("SettingsPage loaded grid voltage: %1").arg(m_savedGridVoltage));
}

// Every part is written however small the edit. If "240" has been typed but not confirmed and the
// startup choice is then switched, "240" is stored as well.
void SettingsPageState::saveSettings() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage _saveSettings called."));
    m_batteries->save();
    saveGridVoltageSetting();
    m_services.prefs.setValue(prefKeys::openOverviewOnStartup, m_openOverviewOnStartup);
    ZLOG(lcSettings, QStringLiteral("SettingsPage saved %1: %2")
                         .arg(prefKeys::openOverviewOnStartup.name, boolText(m_openOverviewOnStartup)));
    ZLOG(lcSettings, QStringLiteral("SettingsPage All settings saved."));
}

// The input as it stands: a number is stored, anything else clears the setting.
void SettingsPageState::saveGridVoltageSetting() {
    Preferences& prefs = m_services.prefs;
    const QString gridVoltage = m_gridVoltageInput.trimmed();
    // Any finite number passes here, "0" included; the demand for a value greater than 0 is made
    // in saveGridVoltage().
    if (!gridVoltage.isEmpty() && readNumber(gridVoltage)) {
        // The trimmed text is kept rather than the parsed number, so "230.50" stays as typed. The
        // input field's own text is left alone.
        m_savedGridVoltage = gridVoltage;
        prefs.setValue(prefKeys::gridVoltage, gridVoltage);
        ZLOG(lcSettings, QStringLiteral("SettingsPage grid voltage saved: %1").arg(gridVoltage));
    } else {
        m_savedGridVoltage.clear();
        prefs.remove(prefKeys::gridVoltage);
        ZLOG(lcSettings, QStringLiteral("SettingsPage grid voltage cleared (empty or invalid)."));
    }
}

void SettingsPageState::setOpenOverviewOnStartup(bool open) {
    m_openOverviewOnStartup = open;
    redraw();
    saveSettings();
}

// No redraw, as the text comes from the view, and no write for each keystroke.
void SettingsPageState::setGridVoltageInput(const QString& text) {
    m_gridVoltageInput = text;
}

void SettingsPageState::saveGridVoltage() {
    ZLOG(lcSettings, QStringLiteral("SettingsPage _saveGridVoltage called."));
    const QString text = m_gridVoltageInput.trimmed();
    if (text.isEmpty()) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage Grid voltage is empty."));
        if (!m_isShown)
            return;
        // The saved text changes before redraw() so the view shows the new state; saveSettings()
        // then works out the same result from the unchanged input and removes the key.
        m_savedGridVoltage.clear();
        redraw();
        saveSettings();
        m_prompts.showMessage(QStringLiteral("Grid voltage cleared."));
        return;
    }
    const std::optional<double> value = readNumber(text);
    // "0" and "-5" are read as numbers but fail this test, and "abc" gives no value. All three end
    // at the message below with the saved voltage and the store untouched.
    if (value && *value > 0) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage Grid voltage is valid: '%1'. Saving...").arg(text));
        if (!m_isShown)
            return;
        m_savedGridVoltage = text;
        redraw();
        saveSettings();
        m_prompts.showMessage(QStringLiteral("Grid voltage saved."));
        return;
    }
    ZLOG(lcSettings, QStringLiteral("SettingsPage Grid voltage is invalid: '%1'.").arg(text));
    if (m_isShown)
        m_prompts.showMessage(QStringLiteral("Please enter a valid positive number for voltage."));
}

// One optional index holds the open panel, so at most one is open: with 0 open, toggling 2 leaves
// 2 open, and toggling 2 again leaves none. An empty index equals no panel. The choice is not
// stored.
void SettingsPageState::togglePanel(int panelIndex) {
    const bool wasOpen = m_expandedPanelIndex == panelIndex;
    ZLOG(lcSettings, QStringLiteral("SettingsPage Panel expansion changed. panelIndex: %1, isExpanded: %2")
                         .arg(panelIndex)
                         .arg(boolText(!wasOpen)));
    if (wasOpen)
        m_expandedPanelIndex.reset();
    else
        m_expandedPanelIndex = panelIndex;
    redraw();
}
