/*
 * Links the history settings to the recorder, the stored preferences and the user prompts. A new
 * raw window is stored and passed on at once, while the battery list is a cached copy that arrives
 * later from the recorder. The coroutines may outlive this object, so they hold a QPointer to it
 * and test that after a wait before touching members. Changes are announced through changed().
 */
#include "core/history/history_settings_state.h"

#include "core/app/preference_keys.h"
#include "core/history/history_recorder.h"
#include "core/platform/preferences.h"
#include "core/platform/user_prompts.h"

#include <QPointer>
#include <algorithm>

namespace history {

HistorySettingsState::HistorySettingsState(HistoryRecorder& recorder, Preferences& prefs,
                                           UserPrompts& prompts, QObject* parent)
    : QObject(parent), m_recorder(recorder), m_prefs(prefs), m_prompts(prompts) {
    // The task is not awaited: construction returns at once, and batteriesKnown() stays false
    // until the list arrives.
    refreshBatteries();
}

QCoro::Task<> HistorySettingsState::refreshBatteries() {
    QPointer<HistorySettingsState> self(this);
    QStringList codes = co_await m_recorder.batteries();
    if (!self)
        co_return;
    m_batteries = std::move(codes);
    m_batteriesKnown = true;
    Q_EMIT changed();
}

int HistorySettingsState::rawDays() const {
    return rawDaysSetting(m_prefs);
}

void HistorySettingsState::setRawDays(int days) {
    days = std::clamp(days, 1, 90);
    m_prefs.setValue(prefKeys::historyRawDays, QString::number(days));
    m_recorder.setRawSeconds(qint64(days) * 86400);
    Q_EMIT changed();
}

// Units step by 1024: 1536 bytes give "1.5 KB".
QString HistorySettingsState::sizeText(qint64 bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    if (bytes < 1024 * 1024)
        return QStringLiteral("%1 KB").arg(double(bytes) / 1024.0, 0, 'f', 1);
    if (bytes < 1024LL * 1024 * 1024)
        return QStringLiteral("%1 MB").arg(double(bytes) / (1024.0 * 1024.0), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(double(bytes) / (1024.0 * 1024.0 * 1024.0), 0, 'f', 2);
}

QString HistorySettingsState::fileSizeText() const {
    return sizeText(m_recorder.fileSize());
}

QCoro::Task<bool> HistorySettingsState::clear(std::optional<QString> uniqueCode) {
    QPointer<HistorySettingsState> self(this);
    const QString what = uniqueCode ? QStringLiteral("the history of battery %1").arg(*uniqueCode)
                                    : QStringLiteral("the history of every battery");
    const bool yes = co_await m_prompts.confirm(QStringLiteral("Clear history"),
                                                QStringLiteral("Delete %1? This cannot be undone.").arg(what),
                                                QStringLiteral("Clear"), QStringLiteral("Cancel"));
    if (!self || !yes)
        co_return false;
    const Result<void> done = co_await m_recorder.clear(uniqueCode);
    // The clearing has already run by now, so its outcome is still returned, but the prompts and
    // the list can no longer be reached.
    if (!self)
        co_return bool(done);
    m_prompts.showMessage(done ? QStringLiteral("History cleared")
                               : QStringLiteral("Could not clear the history: %1").arg(done.error()),
                          UserPrompts::kMessageDuration, done ? MessageTone::plain : MessageTone::alert);
    Q_EMIT changed();
    // Read again even after a failure, so the list shows what the file really holds.
    co_await refreshBatteries();
    co_return bool(done);
}

} // namespace history
