#pragma once

#include "core/app/app_services.h"
#include "core/app/battery_config.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

class UserPrompts;

// A configuration with content: a code, a name or a DNS address (each trimmed) that is not empty.
bool isConfigured(const BatteryConfig& config);

// The settings screen's working copy of the battery list: the configurations in their order, the
// one open for editing, the batteries combined in the summary overview and the home battery of
// the remote upgrade check. SettingsPageState owns it, loads it with the rest of the settings and,
// when the list asks (saveRequested()), writes the whole working copy back. The battery editors
// hand their changes, validations and deletions to it.
class BatteryListState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(BatteryListState)
public:
    static constexpr int kMaxBatteries = 20;

    BatteryListState(const AppServices& services, UserPrompts& prompts, QObject* parent = nullptr);
    ~BatteryListState() override;

    // Fills the list from the store (one empty entry when none is stored, a new id for an entry
    // without a valid one), fits the overview selection to it and, for a single entry, makes it
    // the home battery.
    void load();
    // Writes the list, the global connection settings that follow it and the overview selection.
    void save();
    // The screen has closed: work finishing later changes and shows nothing.
    void screenClosed() { m_isShown = false; }

    const QList<BatteryConfig>& configList() const { return m_configList; }
    const QStringList& summaryBatteryIds() const { return m_summaryBatteryIds; }
    const std::optional<QString>& expandedConfigId() const { return m_expandedConfigId; }
    const std::optional<QString>& homeBatteryId() const { return m_homeBatteryId; }
    int configuredCount() const;

    // "Add Battery": a new empty entry on top, active.
    void addBattery();
    // "Done": a validated active entry moves to the end; no entry stays active.
    void finishEditing();
    // A dragged entry dropped; newIndex counts positions with the entry still in its old place.
    void reorderConfigs(int oldIndex, int newIndex);
    // An editor's changed configuration replaces the entry with its id.
    void onConfigChanged(const BatteryConfig& config);
    // Validates an editor's code with the cloud server; true when the server accepts it.
    QCoro::Task<bool> onValidateCode(QString configId, QString code);
    // An editor's confirmed delete: removes the entry and closes the screen, or, for the only
    // entry with content, resets it and stays.
    void onDeleteConfig(const QString& configId);
    void setSummarySelected(const QString& configId, bool selected);
    void setHomeBatteryId(const QString& configId);

    // Time limit of a code check; the product uses 10 s.
    void setValidationTimeout(std::chrono::milliseconds timeout) { m_validationTimeout = timeout; }

Q_SIGNALS:
    void changed();
    // An edit to keep: the owner writes its whole working copy now.
    void saveRequested();
    // A new entry was put on top for editing; emitted before changed().
    void batteryAdded();
    // The view scrolls the page to its top.
    void scrollToTopRequested();
    // An entry was removed: the screen closes.
    void closeRequested();

private:
    void loadConfigs();
    void fixIds();
    void logWorkingList() const;
    void loadSummarySelection();
    void saveGlobalConnectionSettings(const QList<BatteryConfig>& stored);
    void removeConfig(qsizetype index);
    void resetConfig(qsizetype index);
    qsizetype indexOf(const QString& configId) const;

    AppServices m_services;
    UserPrompts& m_prompts;
    QList<BatteryConfig> m_configList;
    // Stored entries that read as no configuration, written back where they were.
    QList<KeptBatteryEntry> m_keptEntries;
    QStringList m_summaryBatteryIds;
    std::optional<QString> m_expandedConfigId;
    std::optional<QString> m_homeBatteryId;
    bool m_isShown = true;
    std::chrono::milliseconds m_validationTimeout;
};
