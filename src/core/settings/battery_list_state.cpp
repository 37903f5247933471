/*
 * Keeps the editable list of battery configurations in memory and moves it to and from the
 * preference store. load() fills the list, the editing methods change it and emit changed(), and
 * those that alter stored data also emit saveRequested(); none of them calls save() itself.
 * Entries are addressed by id rather than position, because adding, reordering and a finished edit
 * shift positions. The expanded entry, the home battery and the overview selection are held as ids
 * for the same reason. Stored entries that cannot be read travel beside the list, so that save()
 * can write them back.
 */
#include "core/settings/battery_list_state.h"

#include "core/app/preference_keys.h"
#include "core/platform/json.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"
#include "core/platform/user_prompts.h"
#include "core/settings/code_validation.h"

#include <QPointer>
#include <nlohmann/json.hpp>

namespace {

// An empty id fails, and so does one starting with "[#", the placeholder form that fixIds()
// replaces.
bool isValidId(const QString& id) {
    return !id.isEmpty() && !id.startsWith(QLatin1String("[#"));
}

// Callers use the id of the result at once, to expand the entry or make it the home battery, so a
// default-constructed BatteryConfig must bring its own id.
BatteryConfig freshEmptyConfig() {
    return BatteryConfig{};
}

// Splits one stored list in two. For [{...}, 7, {...}] with two readable objects, configs gets two
// entries and kept gets the 7 with position 1, counted in the whole stored list.
struct DecodedList {
    QList<BatteryConfig> configs;
    QList<KeptBatteryEntry> kept;
};

// The stored list, decoded element by element so that each element goes through the record's
// own reader (which tells 1 from 1.0). An element that reads as no configuration is kept as it
// was stored, to be written back: the editor never drops what it cannot show.
Result<DecodedList> decodeConfigList(const QString& raw) {
    // Both parses below read these bytes, so they must outlive the first one.
    const QByteArray utf8 = raw.toUtf8();
    const Result<nlohmann::json> json = parseJson(utf8);
    if (!json)
        return failure(json.error());
    // Valid JSON of another shape, such as a single object, has to stop here: at(i) in the loop
    // throws on anything but an array.
    if (!json->is_array())
        return failure(QStringLiteral("the stored value is not a list"));
    ZLOG(lcSettings,
         QStringLiteral("SettingsPage _loadSettings: Decoded JSON list: %1").arg(jsonTextForLog(*json)));
    // The same list with its members in stored order, for the entries kept as they are.
    const nlohmann::ordered_json ordered =
        nlohmann::ordered_json::parse(utf8.cbegin(), utf8.cend(), nullptr, false);
    DecodedList list;
    for (std::size_t i = 0; i < json->size(); ++i) {
        const nlohmann::json& element = json->at(i);
        // A non-object never reaches the record's reader; it becomes a failure here so that both
        // kinds of bad entry share the path below. A 7 at index 1 gives "entry 1 is not a JSON
        // object: 7".
        Result<BatteryConfig> config =
            element.is_object()
                ? BatteryConfig::fromJsonText(jsonTextForLog(element))
                : Result<BatteryConfig>(failure(QStringLiteral("entry %1 is not a JSON object: %2")
                                                    .arg(i)
                                                    .arg(jsonTextForLog(element))));
        if (config) {
            list.configs.append(std::move(*config));
            continue;
        }
        ZLOG(lcSettings,
             QStringLiteral("Error decoding battery_configs in SettingsPage: %1").arg(config.error()));
        // The ordered parse reports an error as a discarded value instead of throwing, so
        // is_array() is checked first. The fallback dumps the plain element, whose members come
        // out sorted by key. Both dumps replace invalid UTF-8 rather than throw.
        const std::string stored =
            ordered.is_array() && i < ordered.size()
                ? ordered[i].dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                : element.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        list.kept.append(KeptBatteryEntry{qsizetype(i), QByteArray::fromStdString(stored)});
    }
    return list;
}

} // namespace

// Text made only of spaces does not count as content, nor does a connection method without an
// address. save() uses this to leave out untouched entries, and onDeleteConfig() to choose between
// removing and resetting.
bool isConfigured(const BatteryConfig& config) {
    return !config.uniqueCode.trimmed().isEmpty() || !config.batteryId.trimmed().isEmpty() ||
           !config.dnsUrl.trimmed().isEmpty();
}

BatteryListState::BatteryListState(const AppServices& services, UserPrompts& prompts, QObject* parent)
    : QObject(parent), m_services(services), m_prompts(prompts), m_validationTimeout(kCodeValidationTimeout) {
}

BatteryListState::~BatteryListState() = default;

int BatteryListState::configuredCount() const {
    return int(std::count_if(m_configList.cbegin(), m_configList.cend(), isConfigured));
}

// Returns -1 for an unknown id, which callers must check before indexing. If two entries shared an
// id, the first would win.
qsizetype BatteryListState::indexOf(const QString& configId) const {
    for (qsizetype i = 0; i < m_configList.size(); ++i)
        if (m_configList.at(i).id == configId)
            return i;
    return -1;
}

// The order matters: ids are repaired before the overview selection is matched against them, and
// the home battery is set last so that it gets the final id. The list has at least one entry
// afterwards, even when nothing was stored or no stored entry could be read.
void BatteryListState::load() {
    loadConfigs();
    if (m_configList.isEmpty()) {
        m_configList.append(freshEmptyConfig());
        ZLOG(lcSettings,
             QStringLiteral("Added initial empty BatteryConfig with ID: '%1'").arg(m_configList.first().id));
    } else {
        fixIds();
    }
    logWorkingList();
    loadSummarySelection();
    // With several entries the home battery is left as it was.
    if (m_configList.size() == 1)
        m_homeBatteryId = m_configList.first().id;
}

void BatteryListState::loadConfigs() {
    const std::optional<QString> raw = m_services.prefs.find(prefKeys::batteryConfigs);
    // Both lists are cleared before the early returns, so a reload with no stored value or an
    // unreadable one does not leave old entries behind.
    m_configList.clear();
    m_keptEntries.clear();
    if (!raw)
        return;
    ZLOG(lcSettings,
         QStringLiteral("SettingsPage _loadSettings: Raw battery configs from prefs: '%1'").arg(*raw));
    Result<DecodedList> configs = decodeConfigList(*raw);
    // Only text that is not JSON, or not a list, fails as a whole. A single bad element is kept by
    // decodeConfigList() and does not end the load.
    if (!configs) {
        ZLOG(lcSettings,
             QStringLiteral("Error decoding battery_configs in SettingsPage: %1").arg(configs.error()));
        return;
    }
    m_configList = std::move(configs->configs);
    m_keptEntries = std::move(configs->kept);
    ZLOG(lcSettings,
         QStringLiteral("SettingsPage _loadSettings: Loaded %1 battery configs.").arg(m_configList.size()));
}

// Every entry gets a usable id: one missing or written as a placeholder is replaced by a new one.
void BatteryListState::fixIds() {
    for (qsizetype i = 0; i < m_configList.size(); ++i) {
        const BatteryConfig& config = m_configList.at(i);
        if (isValidId(config.id)) {
            ZLOG(lcSettings,
                 QStringLiteral("SettingsPage _loadSettings: Loaded config at index %1 has valid ID: '%2'")
                     .arg(i)
                     .arg(config.id));
            continue;
        }
        const QString newId = newUuidV4();
        ZLOG(lcSettings, QStringLiteral("SettingsPage _loadSettings: Correcting missing/invalid ID for "
                                        "config at index %1. Old ID: '%2', New ID: '%3'")
                             .arg(i)
                             .arg(config.id, newId));
        // Only the id is passed to copyWith(), so the rest of the entry carries over. The new id
        // is in memory only until save() writes the list.
        m_configList[i] = config.copyWith(newId);
    }
}

void BatteryListState::logWorkingList() const {
    ZLOG(lcSettings, QStringLiteral("SettingsPage Battery configurations in the working list:"));
    for (qsizetype i = 0; i < m_configList.size(); ++i) {
        const BatteryConfig& c = m_configList.at(i);
        // Entries are numbered from 1 here, while the other log lines give indexes from 0. The
        // four texts go in with one arg() call, so a "%2" inside an id or code is not taken for a
        // placeholder.
        ZLOG(lcSettings, QStringLiteral("  Battery %1: ID='%2', UniqueCode='%3', BatteryId='%4', isSaved=%5")
                             .arg(i + 1)
                             .arg(c.id, c.uniqueCode, c.batteryId, boolText(c.isSaved)));
    }
}

// The overview selection follows the list: stored ids of existing entries, or every entry.
void BatteryListState::loadSummarySelection() {
    Preferences& prefs = m_services.prefs;
    const QStringList storedIds = prefs.value(prefKeys::summaryBatteryIds);
    m_summaryBatteryIds.clear();
    // A missing key and an empty stored list look the same here, and both select every entry.
    // Otherwise the stored order is kept: with [a, b, c] stored and only c and a in the list, the
    // selection becomes [a, c].
    if (storedIds.isEmpty()) {
        for (const BatteryConfig& c : std::as_const(m_configList))
            m_summaryBatteryIds << c.id;
    } else {
        for (const QString& id : storedIds)
            if (indexOf(id) >= 0)
                m_summaryBatteryIds << id;
    }
    // This is written at once, without waiting for save(), so load() also changes the store.
    prefs.setValue(prefKeys::summaryBatteryIds, m_summaryBatteryIds);
}

// Writes the list, the global connection settings derived from it and the overview selection.
// Entries that are neither saved nor configured stay in memory only: with two filled entries and
// one blank unsaved one, two are stored.
void BatteryListState::save() {
    Preferences& prefs = m_services.prefs;
    QList<BatteryConfig> stored;
    for (const BatteryConfig& c : std::as_const(m_configList))
        if (c.isSaved || isConfigured(c))
            stored << c;
    const QString json = QString::fromUtf8(encodeBatteryConfigs(stored, m_keptEntries));
    prefs.setValue(prefKeys::batteryConfigs, json);
    ZLOG(lcSettings,
         QStringLiteral("SettingsPage saved %1 battery configs: %2").arg(stored.size()).arg(json));

    // The filtered list is passed on, so a blank unsaved entry cannot decide the global settings.
    saveGlobalConnectionSettings(stored);
    ZLOG(lcSettings, QStringLiteral("Battery configurations saved."));
    prefs.setValue(prefKeys::summaryBatteryIds, m_summaryBatteryIds);
}

// The global connection settings follow one stored entry: the first validated one, else the first.
void BatteryListState::saveGlobalConnectionSettings(const QList<BatteryConfig>& stored) {
    Preferences& prefs = m_services.prefs;
    // Points into `stored`, which must stay unchanged while this is in use. It stays null for an
    // empty list, which leads to the direct server below.
    const BatteryConfig* chosen = nullptr;
    if (stored.isEmpty()) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage no configs to save, resetting global settings."));
    } else {
        // List order decides between several validated entries: with A unvalidated and B and C
        // validated, B is chosen. Reordering the list can therefore change the global settings at
        // the next save.
        const auto validated =
            std::find_if(stored.cbegin(), stored.cend(), [](const BatteryConfig& c) { return c.isSaved; });
        if (validated != stored.cend()) {
            chosen = &*validated;
            ZLOG(lcSettings,
                 QStringLiteral("SettingsPage found a validated config for global settings (ID: %1).")
                     .arg(chosen->id));
        } else {
            chosen = &stored.first();
            ZLOG(lcSettings, QStringLiteral("SettingsPage no validated config found, using the first config "
                                            "for global settings (ID: %1).")
                                 .arg(chosen->id));
        }
    }

    // The custom method needs an address as well. An entry set to customDNS with a blank address
    // falls through to the direct server.
    if (chosen && chosen->connectionMethod == ConnectionMethod::customDNS &&
        !chosen->dnsUrl.trimmed().isEmpty()) {
        prefs.setValue(prefKeys::connectionMethod, QStringLiteral("custom"));
        prefs.setValue(prefKeys::customDns, chosen->dnsUrl);
        ZLOG(lcSettings, QStringLiteral("Global settings saved: custom DNS = %1").arg(chosen->dnsUrl));
        return;
    }
    prefs.setValue(prefKeys::connectionMethod, QStringLiteral("directServer"));
    // Without this, the address of an earlier custom setting would stay in the store beside the
    // direct method.
    prefs.remove(prefKeys::customDns);
    ZLOG(lcSettings,
         chosen ? QStringLiteral("Global settings saved: Direct Server")
                : QStringLiteral("SettingsPage global settings saved: Direct Server (no valid configs)"));
}

void BatteryListState::addBattery() {
    // At the limit nothing changes and no signal is emitted; the user only gets the message.
    if (m_configList.size() >= kMaxBatteries) {
        m_prompts.showMessage(QStringLiteral("You can configure up to 20 batteries."));
        return;
    }
    const BatteryConfig config = freshEmptyConfig();
    // A new entry goes to the top and opens expanded. Being blank, it is left out by save() until
    // it has content.
    m_configList.prepend(config);
    m_expandedConfigId = config.id;
    Q_EMIT batteryAdded();
    Q_EMIT changed();
    Q_EMIT saveRequested();
    Q_EMIT scrollToTopRequested();
}

void BatteryListState::finishEditing() {
    if (m_expandedConfigId) {
        // The entry is looked up before the expanded id is cleared below. A saved entry moves to
        // the end, so the first of three goes from index 0 to 2; an unsaved one keeps its place.
        const qsizetype index = indexOf(*m_expandedConfigId);
        if (index >= 0 && m_configList.at(index).isSaved)
            m_configList.move(index, m_configList.size() - 1);
    }
    m_expandedConfigId.reset();
    Q_EMIT changed();
    Q_EMIT scrollToTopRequested();
    Q_EMIT saveRequested();
}

// Takes newIndex as the gap to drop into, counted before the entry is taken out, which is why it
// may equal the list size while oldIndex may not.
void BatteryListState::reorderConfigs(int oldIndex, int newIndex) {
    ZLOG(lcSettings, QStringLiteral("SettingsPage Battery Reorder called: oldIndex=%1, newIndex=%2")
                         .arg(oldIndex)
                         .arg(newIndex));
    // A drop the list cannot have reported would move nothing sensible: ignore it.
    if (oldIndex < 0 || oldIndex >= m_configList.size() || newIndex < 0 || newIndex > m_configList.size()) {
        ZLOG(lcSettings, QStringLiteral("SettingsPage Battery Reorder ignored: position out of range."));
        return;
    }
    // Taking the entry out shifts later gaps down by one. In [A, B, C], moving 0 to 3 becomes a
    // move to 2 and gives [B, C, A]; moving 2 to 0 needs no correction and gives [C, A, B].
    if (oldIndex < newIndex)
        --newIndex;
    m_configList.move(oldIndex, newIndex);
    if (m_expandedConfigId) {
        if (indexOf(*m_expandedConfigId) >= 0) {
            ZLOG(lcSettings, QStringLiteral("SettingsPage Expanded battery item found after reorder, keeping "
                                            "expanded (ID: %1).")
                                 .arg(*m_expandedConfigId));
        } else {
            ZLOG(lcSettings,
                 QStringLiteral("SettingsPage Expanded battery item not found after reorder, collapsing."));
            m_expandedConfigId.reset();
        }
    }
    Q_EMIT changed();
    ZLOG(lcSettings, QStringLiteral("SettingsPage Battery Reorder complete. Saving new order..."));
    Q_EMIT saveRequested();
}

// Replaces the whole entry with the same id and expands it. A change for an unknown id, or one
// that arrives while the page is not shown, is dropped.
void BatteryListState::onConfigChanged(const BatteryConfig& config) {
    const qsizetype index = indexOf(config.id);
    if (index < 0 || !m_isShown)
        return;
    m_configList[index] = config;
    m_expandedConfigId = config.id;
    Q_EMIT changed();
    Q_EMIT saveRequested();
}

// Checks a code with the server and applies the outcome to the entry. The arguments are taken by
// value because the coroutine still needs them after it suspends, when a caller's strings may be
// gone. An unknown id returns false without a request.
QCoro::Task<bool> BatteryListState::onValidateCode(QString configId, QString code) {
    ZLOG(lcSettings, QStringLiteral("🟠 _onValidateCode for ID %1, code '%2'").arg(configId, code));
    if (indexOf(configId) < 0) {
        ZLOG(lcSettings, QStringLiteral("🔴 Unknown config ID: %1").arg(configId));
        co_return false;
    }
    // This object can be destroyed while the server answers, so after the wait its members are
    // reached only through this pointer, once it has been checked.
    QPointer<BatteryListState> self(this);
    const CodeValidationResult result =
        co_await validateUniqueCode(m_services.http, m_services.deployment, code, m_validationTimeout);
    const bool isValid = result.isValid;
    const QString message =
        result.message.isEmpty() ? QStringLiteral("Unknown validation error") : result.message;
    // The caller still gets the server's verdict, but neither the list nor the screen is touched.
    if (!self || !self->m_isShown)
        co_return isValid;
    // The list may have changed while the server answered: the entry is found again by its id,
    // and an entry deleted meanwhile is not brought back.
    const qsizetype index = self->indexOf(configId);
    if (index < 0)
        co_return isValid;
    // The reference is valid only until the list changes, so it is not used after changed() is
    // emitted, when a receiver may edit the list.
    BatteryConfig& entry = self->m_configList[index];
    // The empty first argument keeps the id. A valid code replaces the entry's code, while a
    // rejected one leaves the earlier code in place.
    entry = entry.copyWith(std::nullopt, isValid, isValid ? code : entry.uniqueCode);
    Q_EMIT self->changed();
    if (isValid) {
        ZLOG(lcSettings, QStringLiteral("✅ Code valid — saving"));
        // Only a valid code asks for a save; a rejected one changes the entry in memory and shows
        // the server's message or the default text.
        Q_EMIT self->saveRequested();
    } else {
        ZLOG(lcSettings, QStringLiteral("❌ Code invalid — showing message"));
        self->m_prompts.showMessage(message);
    }
    co_return isValid;
}

void BatteryListState::onDeleteConfig(const QString& configId) {
    ZLOG(lcSettings, QStringLiteral("SettingsPage _onDeleteConfig called for config ID %1.").arg(configId));
    const qsizetype index = indexOf(configId);
    if (index < 0) {
        ZLOG(lcSettings,
             QStringLiteral("SettingsPage Error: _onDeleteConfig called with unknown config ID %1. "
                            "Config not found in list.")
                 .arg(configId));
        return;
    }
    ZLOG(lcSettings, QStringLiteral("SettingsPage Found config for deletion at index %1.").arg(index));
    const bool isLastConfig = m_configList.size() == 1;
    // Only the content counts here, not whether the entry is marked as saved.
    const bool isLastConfigEmpty = isLastConfig && !isConfigured(m_configList.first());
    ZLOG(lcSettings, QStringLiteral("SettingsPage isLastConfig: %1, isLastConfigEmpty: %2")
                         .arg(boolText(isLastConfig), boolText(isLastConfigEmpty)));
    if (!m_isShown)
        return;
    // With two entries, either one is removed. A single entry with a code is reset instead, and a
    // single blank one is removed, which leaves the list empty.
    if (!isLastConfig || isLastConfigEmpty)
        removeConfig(index);
    else
        resetConfig(index);
}

void BatteryListState::removeConfig(qsizetype index) {
    // The id is copied first, because the entry is gone after removeAt() and the id is still
    // needed for the comparisons and the log.
    const QString configId = m_configList.at(index).id;
    ZLOG(lcSettings, QStringLiteral("SettingsPage Removing battery config with ID %1.").arg(configId));
    m_configList.removeAt(index);
    if (m_expandedConfigId == configId)
        m_expandedConfigId.reset();
    // No other entry takes over as home battery; the choice is simply cleared.
    if (m_homeBatteryId == configId)
        m_homeBatteryId.reset();
    Q_EMIT changed();
    ZLOG(lcSettings,
         QStringLiteral("SettingsPage Battery config with ID %1 removed. Saving...").arg(configId));
    Q_EMIT saveRequested();
    m_prompts.showMessage(QStringLiteral("Battery config removed."));
    // Closing comes last, after the save has been requested and the message shown. resetConfig()
    // does not ask to close, since its entry still exists.
    Q_EMIT closeRequested();
}

// The only entry with content is emptied under a new id rather than removed.
void BatteryListState::resetConfig(qsizetype index) {
    // The old id is needed after the entry is overwritten, to recognise it as the expanded or home
    // entry.
    const QString configId = m_configList.at(index).id;
    ZLOG(lcSettings, QStringLiteral("SettingsPage Resetting last non-empty battery config."));
    const BatteryConfig fresh = freshEmptyConfig();
    m_configList[index] = fresh;
    if (m_expandedConfigId == configId)
        m_expandedConfigId.reset();
    // The only entry stays the home battery under its new id.
    if (m_homeBatteryId == configId)
        m_homeBatteryId = fresh.id;
    Q_EMIT changed();
    ZLOG(
        lcSettings,
        QStringLiteral("SettingsPage Last non-empty battery config reset (ID: %1). Saving...").arg(configId));
    Q_EMIT saveRequested();
    m_prompts.showMessage(QStringLiteral("Battery config reset."));
}

// Selecting an id twice adds it once. The id is not checked against the list here;
// loadSummarySelection() drops unknown ids at the next load.
void BatteryListState::setSummarySelected(const QString& configId, bool selected) {
    if (selected && !m_summaryBatteryIds.contains(configId))
        m_summaryBatteryIds.append(configId);
    else if (!selected)
        m_summaryBatteryIds.removeAll(configId);
    Q_EMIT changed();
    Q_EMIT saveRequested();
}

// No save is requested, because save() does not write the home battery.
void BatteryListState::setHomeBatteryId(const QString& configId) {
    m_homeBatteryId = configId;
    Q_EMIT changed();
}
