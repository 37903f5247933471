#include "core/history/history_recorder.h"

#include "core/app/preference_keys.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace history {

int rawDaysSetting(const Preferences& prefs) {
    // Written as text by the settings; a number written by hand is taken as well.
    std::optional<double> days = prefs.findNumber(prefKeys::historyRawDays);
    if (const std::optional<QString> text = prefs.find(prefKeys::historyRawDays); !days && text) {
        bool ok = false;
        const double value = text->trimmed().toDouble(&ok);
        if (ok)
            days = value;
    }
    if (!days || !std::isfinite(*days))
        return 7;
    return int(std::clamp(std::round(*days), 1.0, 90.0));
}

class HistoryWorker final : public QObject {
    Q_OBJECT
public:
    explicit HistoryWorker(QString path) : m_path(std::move(path)) {}

    Result<void> openStore() {
        if (m_store.isOpen())
            return {};
        Result<void> r = m_store.open(m_path);
        if (!r && HistoryStore::isDamagedFileError(r.error()) && !m_setAside) {
            // A damaged file would fail every write from now on: it is kept aside, under a name
            // with the date, for whoever wants to look at it, and a new file takes its place.
            m_store.close();
            const QString aside =
                QStringLiteral("%1.damaged-%2")
                    .arg(m_path, QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
            m_setAside = true;
            if (QFile::rename(m_path, aside)) {
                QFile::rename(m_path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
                QFile::remove(m_path + QStringLiteral("-shm"));
                tell(QStringLiteral("The history file was damaged (%1); it was set aside as %2 and a new one "
                                    "was started.")
                         .arg(r.error(), QFileInfo(aside).fileName()));
                r = m_store.open(m_path);
            }
        }
        if (!r)
            noteError(r.error());
        else if (m_pageLimit)
            (void)m_store.setPageLimit(*m_pageLimit);
        return r;
    }

    void write(const QList<Sample>& samples) {
        if (!openStore())
            return;
        const Result<void> r = m_store.write(samples);
        if (!r && HistoryStore::isDiskFullError(r.error())) {
            // The readings go on; recording waits for space, trying again with every write.
            if (!m_paused)
                tell(QStringLiteral("The disk is full: the history is paused until there is space again."));
            m_paused = true;
            return;
        }
        if (!r) {
            noteError(r.error());
            return;
        }
        if (m_paused) {
            m_paused = false;
            tell(QStringLiteral("There is space again: the history records again."));
        }
    }

    void setPageLimit(std::optional<qint64> pages) {
        m_pageLimit = pages;
        if (m_store.isOpen())
            (void)m_store.setPageLimit(pages.value_or(1073741823)); // SQLite's largest
    }

    // Something the user should hear of, once: the log, and the recorder's notice().
    void tell(const QString& text) {
        ZLOG(lcHistory, QStringLiteral("[history] %1").arg(text));
        Q_EMIT notice(text);
    }

    void rollUp() {
        if (!openStore())
            return;
        Retention retention;
        retention.rawSeconds = m_rawSeconds;
        if (const Result<void> r = m_store.rollUp(QDateTime::currentSecsSinceEpoch(), retention); !r)
            noteError(r.error());
    }

    Result<void> clear(const std::optional<QString>& code) {
        if (Result<void> r = openStore(); !r)
            return r;
        return m_store.clear(code);
    }

    QStringList batteries() {
        if (!openStore())
            return {};
        return m_store.batteries();
    }

    void start() {
        // Open (and bring an older file up to date) here on the worker at once, so a chart opened
        // early finds the file ready instead of doing that work on the screen's thread.
        (void)openStore();
        m_timer = new QTimer(this);
        m_timer->setInterval(5 * 60 * 1000);
        connect(m_timer, &QTimer::timeout, this, &HistoryWorker::rollUp);
        m_timer->start();
        QTimer::singleShot(10 * 1000, this, &HistoryWorker::rollUp);
    }

    void stop() {
        delete m_timer;
        m_timer = nullptr;
        m_store.close();
    }

    void noteError(const QString& error) {
        ZLOG(lcHistory, QStringLiteral("[history] %1").arg(error));
        QMutexLocker lock(&m_mutex);
        m_lastError = error;
    }

    QString lastError() const {
        QMutexLocker lock(&m_mutex);
        return m_lastError;
    }

    std::atomic<qint64> m_rawSeconds{Retention{}.rawSeconds};

Q_SIGNALS:
    void notice(const QString& text);

private:
    bool m_setAside = false;
    bool m_paused = false;
    std::optional<qint64> m_pageLimit;
    QString m_path;
    HistoryStore m_store;
    QTimer* m_timer = nullptr;
    mutable QMutex m_mutex;
    QString m_lastError;
};

HistoryRecorder::HistoryRecorder(const QString& path, ReadingHub& hub, QObject* parent)
    : QObject(parent), m_path(path), m_worker(new HistoryWorker(path)) {
    m_thread.setObjectName(QStringLiteral("history"));
    m_worker->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    connect(m_worker, &HistoryWorker::notice, this, [this](const QString& text) {
        m_notices.append(text);
        Q_EMIT notice(text);
    });
    m_thread.start(QThread::LowPriority);
    QMetaObject::invokeMethod(m_worker, [w = m_worker] { w->start(); });
    connect(&hub, &ReadingHub::readingsArrived, this, [this](const QList<BatteryReading>& readings) {
        QList<Sample> samples = samplesOf(readings);
        if (samples.isEmpty())
            return;
        QMetaObject::invokeMethod(m_worker, [w = m_worker, s = std::move(samples)] { w->write(s); });
    });
}

HistoryRecorder::~HistoryRecorder() {
    // The last writes land before the worker closes the file (queued calls run in order).
    QMetaObject::invokeMethod(
        m_worker, [w = m_worker] { w->stop(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

QList<Sample> HistoryRecorder::samplesOf(const QList<BatteryReading>& readings) {
    QList<Sample> samples;
    samples.reserve(readings.size());
    for (const BatteryReading& r : readings) {
        if (r.uniqueCode.isEmpty() || r.figures.isEmpty())
            continue;
        Sample s;
        s.uniqueCode = r.uniqueCode;
        const QDateTime when = r.dataTime && r.dataTime->isValid() ? *r.dataTime : r.receivedAt;
        s.time = when.toSecsSinceEpoch();
        s.values = valuesFromFigures(r.figures);
        samples.append(std::move(s));
    }
    return samples;
}

template <typename T, typename Work> QFuture<T> HistoryRecorder::onWorker(Work work) const {
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(m_worker, [promise, work = std::move(work)]() mutable {
        if constexpr (std::is_void_v<T>)
            work();
        else
            promise->addResult(work());
        promise->finish();
    });
    return future;
}

QCoro::Task<> HistoryRecorder::flush() {
    // A queued call runs after every call queued before it.
    co_await onWorker<void>([] {});
}

void HistoryRecorder::setPageLimit(std::optional<qint64> pages) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, pages] { w->setPageLimit(pages); });
}

QStringList HistoryRecorder::takeNotices() {
    return std::exchange(m_notices, {});
}

void HistoryRecorder::setRawSeconds(qint64 seconds) {
    m_worker->m_rawSeconds = seconds;
}

QCoro::Task<Result<void>> HistoryRecorder::clear(std::optional<QString> uniqueCode) {
    co_return co_await onWorker<Result<void>>([w = m_worker, uniqueCode] { return w->clear(uniqueCode); });
}

qint64 HistoryRecorder::fileSize() const {
    return historyFileSize(m_path);
}

QCoro::Task<QStringList> HistoryRecorder::batteries() const {
    co_return co_await onWorker<QStringList>([w = m_worker] { return w->batteries(); });
}

QString HistoryRecorder::lastError() const {
    return m_worker->lastError();
}

} // namespace history

#include "history_recorder.moc"
