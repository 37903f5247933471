#include "core/history/history_recorder.h"

#include "core/app/preference_keys.h"
#include "core/platform/logging.h"
#include "core/platform/preferences.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <algorithm>
#include <cmath>
#if ZELVION_HAVE_MALLOC_TRIM
#include <malloc.h>
#endif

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
        const QList<StoredDay> days = integrate(samples);
        const Result<void> r = m_store.write(samples, days);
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
        publishInsights(days);
    }

    // Runs the cycle's samples through each battery's day integration; returns the days they
    // touched, to be written with the samples.
    QList<StoredDay> integrate(const QList<Sample>& samples) {
        QList<StoredDay> touched;
        for (const Sample& s : samples) {
            BatteryDays& b = daysOf(s.uniqueCode, s.time);
            insights::EnergyPoint p;
            p.time = s.time;
            const auto value = [&](Figure f) {
                return s.values.size() > size_t(f) ? s.values[size_t(f)]
                                                   : std::numeric_limits<double>::quiet_NaN();
            };
            p.soc = value(Figure::soc);
            p.currentA = value(Figure::current);
            p.powerW = value(Figure::power);
            if (!std::isfinite(p.powerW))
                p.powerW = value(Figure::voltage) * p.currentA;
            p.capacityAh = s.capacityAh;
            p.cellCount = std::max(0, s.cellCount());
            p.cells = p.cellCount > 0 ? s.values.data() + kFigureCount : nullptr;
            b.integrator.add(p);
            // The reading after midnight finished the day before (the stretch up to midnight
            // is in it now): that day is written one last time and leaves the integration.
            const QDate day = b.integrator.days().lastKey();
            if (b.integrator.days().firstKey() < day)
                for (const insights::DaySummary& d : closeDaysBefore(b, day))
                    touched.append({s.uniqueCode, d});
        }
        for (auto it = m_days.cbegin(); it != m_days.cend(); ++it)
            if (it->dirty)
                for (const insights::DaySummary& d : it->integrator.days())
                    touched.append({it.key(), d});
        return touched;
    }

    void publishInsights(const QList<StoredDay>& written) {
        QList<insights::BatteryInsight> out;
        for (auto it = m_days.begin(); it != m_days.end(); ++it) {
            if (!it->dirty)
                continue;
            it->dirty = false;
            const BatteryDays& b = *it;
            insights::BatteryInsight i;
            i.uniqueCode = it.key();
            i.totalChargedWh = b.closed.chargedWh;
            i.totalDischargedWh = b.closed.dischargedWh;
            i.totalDischargedAh = b.closed.dischargedAh;
            i.cycles = b.closed.cycles;
            QList<insights::DaySummary> recent = b.recentDays;
            for (const insights::DaySummary& d : b.integrator.days()) {
                i.totalChargedWh += d.chargedWh;
                i.totalDischargedWh += d.dischargedWh;
                i.totalDischargedAh += d.dischargedAh;
                if (d.capacityAh > 0)
                    i.cycles += d.dischargedAh / d.capacityAh;
                recent.append(d);
                i.today = d;
            }
            i.cells = insights::cellHealthOf(recent);
            out.append(std::move(i));
        }
        Q_UNUSED(written);
        if (!out.isEmpty())
            Q_EMIT insightsUpdated(out);
    }

    void setIntegrationOptions(const insights::IntegrationOptions& options) {
        m_options = options;
        m_days.clear();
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
#if ZELVION_HAVE_MALLOC_TRIM
        // A program open for months: the allocator keeps what a busy moment (a roll-up, a large
        // read) freed inside its arenas, so the resident memory would step up to each new high
        // and stay there. Handing the free pages back every few minutes keeps it at what is in use.
        malloc_trim(0);
#endif
    }

    Result<void> clear(const std::optional<QString>& code) {
        if (Result<void> r = openStore(); !r)
            return r;
        if (code)
            m_days.remove(*code);
        else
            m_days.clear();
        return m_store.clear(code);
    }

    QStringList batteries() {
        if (!openStore())
            return {};
        return m_store.batteries();
    }

    // The days of samples recorded before the file kept day summaries (an older version, or a
    // file filled by an import): integrated once from the minute buckets of the last 90 days, so
    // the energy and the cells have their history from the first start on. Each battery's days
    // before its first summary only; a battery whose days are all there costs one query.
    void backfillDays() {
        if (!m_store.isOpen())
            return;
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        for (const QString& code : m_store.batteries()) {
            const Result<std::optional<QDate>> first = m_store.firstDay(code);
            if (!first)
                continue;
            const qint64 to =
                *first ? QDateTime(**first, QTime(0, 0), m_options.zone).toSecsSinceEpoch() : now + 1;
            const Result<QList<Aggregate>> rows = m_store.read(code, now - kBackfillSeconds, to, 60);
            if (!rows || rows->isEmpty())
                continue;
            // A minute's mean stands for the whole minute: it is taken at the minute's first and
            // last second, so a missing minute stays a gap and a run of minutes is bridged.
            insights::IntegrationOptions options = m_options;
            options.gapSeconds = std::max<qint64>(options.gapSeconds, 60);
            insights::DayIntegrator integrator(options);
            for (const Aggregate& a : *rows) {
                insights::EnergyPoint p;
                const auto mean = [&a](Figure f) {
                    return a.mean.size() > size_t(f) ? a.mean[size_t(f)]
                                                     : std::numeric_limits<double>::quiet_NaN();
                };
                p.soc = mean(Figure::soc);
                p.currentA = mean(Figure::current);
                p.powerW = mean(Figure::power);
                if (!std::isfinite(p.powerW))
                    p.powerW = mean(Figure::voltage) * p.currentA;
                p.cellCount = std::max(0, a.cellCount());
                p.cells = p.cellCount > 0 ? a.mean.data() + kFigureCount : nullptr;
                p.time = a.time;
                integrator.add(p);
                p.time = a.time + 59;
                p.cellCount = 0; // the minute's cells count once
                integrator.add(p);
            }
            QList<StoredDay> days;
            for (const insights::DaySummary& d : integrator.days())
                days.append({code, d});
            if (const Result<void> r = m_store.write({}, days); !r)
                noteError(r.error());
            else
                ZLOG(lcHistory,
                     QStringLiteral("[history] %1: %2 days of energy and cells worked out from the "
                                    "samples recorded before")
                         .arg(code)
                         .arg(days.size()));
        }
    }

    void start() {
        // Open (and bring an older file up to date) here on the worker at once, so a chart opened
        // early finds the file ready instead of doing that work on the screen's thread.
        (void)openStore();
        backfillDays();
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
    void insightsUpdated(const QList<insights::BatteryInsight>& batteries);

private:
    // One battery's days: the open ones in the integration, the last 30 closed ones (for the
    // cells' trends) and the sums over every closed day.
    struct BatteryDays {
        insights::DayIntegrator integrator;
        QList<insights::DaySummary> recentDays;
        DayTotals closed;
        bool dirty = false;
    };

    // The battery's days, read from the file the first time (the day of `time` and the 30 before).
    BatteryDays& daysOf(const QString& code, qint64 time) {
        auto it = m_days.find(code);
        if (it == m_days.end()) {
            BatteryDays b{insights::DayIntegrator(m_options), {}, {}, false};
            const QDate day = insights::daySpanOf(time, m_options.zone).day;
            if (const auto stored = m_store.readDays(code, day.addDays(-kTrendDays), day); stored) {
                for (const insights::DaySummary& d : *stored) {
                    if (d.day < day)
                        b.recentDays.append(d);
                    else
                        b.integrator.seed(d);
                }
            }
            if (const auto totals = m_store.dayTotals(code, day); totals)
                b.closed = *totals;
            it = m_days.insert(code, std::move(b));
        }
        it->dirty = true;
        return *it;
    }

    // The days before `day` are over: into the sums and the recent days. Returns them.
    static QList<insights::DaySummary> closeDaysBefore(BatteryDays& b, const QDate& day) {
        QList<insights::DaySummary> closed;
        for (const insights::DaySummary& d : b.integrator.days()) {
            if (d.day >= day)
                break;
            b.closed.chargedWh += d.chargedWh;
            b.closed.dischargedWh += d.dischargedWh;
            b.closed.dischargedAh += d.dischargedAh;
            if (d.capacityAh > 0)
                b.closed.cycles += d.dischargedAh / d.capacityAh;
            b.recentDays.append(d);
            closed.append(d);
        }
        b.integrator.dropBefore(day);
        while (!b.recentDays.isEmpty() && b.recentDays.first().day < day.addDays(-kTrendDays))
            b.recentDays.removeFirst();
        return closed;
    }

    static constexpr int kTrendDays = 30;
    static constexpr qint64 kBackfillSeconds = 90 * 86400; // the minute tier's reach
    insights::IntegrationOptions m_options;
    QHash<QString, BatteryDays> m_days;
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
    connect(m_worker, &HistoryWorker::insightsUpdated, this,
            [this](const QList<insights::BatteryInsight>& b) {
                if (m_board)
                    m_board->update(b);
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
        s.capacityAh = r.figures.number(telemetry::FigureId::nominalCapacity).value_or(s.capacityAh);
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
    QPointer<HistoryRecorder> self(this);
    Result<void> r =
        co_await onWorker<Result<void>>([w = m_worker, uniqueCode] { return w->clear(uniqueCode); });
    if (self && self->m_board)
        self->m_board->forget(uniqueCode);
    co_return r;
}

void HistoryRecorder::setInsightBoard(insights::InsightBoard* board) {
    m_board = board;
}

void HistoryRecorder::setIntegrationOptions(const insights::IntegrationOptions& options) {
    QMetaObject::invokeMethod(m_worker, [w = m_worker, options] { w->setIntegrationOptions(options); });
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
