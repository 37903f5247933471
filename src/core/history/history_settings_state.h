#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

class Preferences;
class UserPrompts;

namespace history {

class HistoryRecorder;

// The settings' history control: how many days of raw samples to keep, the file's size, and
// clearing one battery's history or all of it after the user confirms.
class HistorySettingsState final : public QObject {
    Q_OBJECT
public:
    HistorySettingsState(HistoryRecorder& recorder, Preferences& prefs, UserPrompts& prompts,
                         QObject* parent = nullptr);

    int rawDays() const;
    void setRawDays(int days); // limited to 1..90, stored and handed to the recorder
    QString fileSizeText() const;
    // Those with history, by unique code, as last read from the file (read on the recorder's
    // thread; changed() follows when it arrives).
    const QStringList& batteries() const { return m_batteries; }
    bool batteriesKnown() const { return m_batteriesKnown; }
    // Reads the list again.
    QCoro::Task<> refreshBatteries();
    // Asks, then clears; true when it cleared.
    QCoro::Task<bool> clear(std::optional<QString> uniqueCode);

    static QString sizeText(qint64 bytes);

Q_SIGNALS:
    void changed();

private:
    HistoryRecorder& m_recorder;
    Preferences& m_prefs;
    UserPrompts& m_prompts;
    QStringList m_batteries;
    bool m_batteriesKnown = false;
};

} // namespace history
