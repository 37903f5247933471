#pragma once

#include "core/history/history_store.h"
#include "core/insights/insight_board.h"
#include "core/telemetry/reading_hub.h"

#include <QCoro/QCoroTask>
#include <QFuture>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>

class Preferences;

namespace history {

class HistoryWorker;

// The raw window the user chose, in days (1..90, 7 when unset or unreadable).
int rawDaysSetting(const Preferences& prefs);

// Keeps every reading the hub publishes. The event loop only turns the readings into samples and
// queues them; a worker thread writes each cycle in one transaction and rolls the tiers up every
// few minutes, so a poll never waits on the disk.
class HistoryRecorder final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryRecorder)
Q_SIGNALS:
    // A notice for the user (also kept for takeNotices()).
    void notice(const QString& text);

public:
    HistoryRecorder(const QString& path, ReadingHub& hub, QObject* parent = nullptr);
    ~HistoryRecorder() override;

    QString path() const { return m_path; }
    // Completes when every write queued so far (and a roll-up under way) is done; the event loop
    // goes on meanwhile.
    QCoro::Task<> flush();
    // The raw window; the tiers after it keep their fixed lengths.
    void setRawSeconds(qint64 seconds);
    // Clears one battery's history or all of it; completes when done.
    QCoro::Task<Result<void>> clear(std::optional<QString> uniqueCode);
    qint64 fileSize() const;
    // The batteries the file holds history for, by unique code.
    QCoro::Task<QStringList> batteries() const;
    // The last error the worker met, empty when none.
    QString lastError() const;
    // What the user should hear of (a damaged file set aside, a full disk, space again), each
    // once; notices that came before anyone listened wait here until taken.
    QStringList takeNotices();
    // The most pages the file may grow to (none: no limit of ours); tests fill the disk with it.
    void setPageLimit(std::optional<qint64> pages);

    // Where the days' insights go after every write (null: nowhere). Set once, before readings
    // arrive; the board must outlive the recorder or be unset first.
    void setInsightBoard(insights::InsightBoard* board);
    // The local days and the longest pause bridged (tests running at speed widen it).
    void setIntegrationOptions(const insights::IntegrationOptions& options);

    static QList<Sample> samplesOf(const QList<BatteryReading>& readings);

private:
    // Runs `work` on the worker thread; the future completes with its result.
    template <typename T, typename Work> QFuture<T> onWorker(Work work) const;

    QString m_path;
    QStringList m_notices;
    QThread m_thread;
    HistoryWorker* m_worker = nullptr; // lives on m_thread
    insights::InsightBoard* m_board = nullptr;
};

} // namespace history
