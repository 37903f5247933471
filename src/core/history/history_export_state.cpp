/*
 * Holds the choices for one CSV export and keeps the row counts behind them in step. A new span
 * goes through count(), which opens the store when needed and fills the rows per tier, the daily
 * rows and the read error. A new tier or content only signals, because one count covers them all.
 * The labels and problem() answer from these stored figures, and exportTo() asks problem() before
 * it touches the store.
 */
#include "core/history/history_export_state.h"

#include "core/history/csv_export.h"

#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>

namespace history {

namespace {
// Finest first: the constructor takes the first tier with rows. Each value is also an index into
// m_rows, so a further tier needs a larger array there too.
constexpr std::array<Tier, 3> kTiers = {Tier::raw, Tier::minute, Tier::quarter};
} // namespace

QString tierTitle(Tier tier) {
    switch (tier) {
    case Tier::raw:
        return QStringLiteral("Raw samples");
    case Tier::minute:
        return QStringLiteral("Per minute (min/mean/max)");
    case Tier::quarter:
        return QStringLiteral("Per 15 minutes (min/mean/max)");
    }
    return {};
}

HistoryExportState::HistoryExportState(QString historyPath, QString uniqueCode, QDateTime from, QDateTime to,
                                       Tier tier, QTimeZone zone, QObject* parent)
    : QObject(parent), m_path(std::move(historyPath)), m_code(std::move(uniqueCode)), m_from(std::move(from)),
      m_to(std::move(to)), m_tier(tier), m_zone(std::move(zone)) {
    count();
    // If the given tier has 0 rows, raw has 0 and minute has 1440, minute is taken. When all are
    // empty the given tier stays and problem() explains why.
    if (rowsIn(m_tier) == 0) {
        for (Tier t : kTiers) {
            if (rowsIn(t) > 0) {
                m_tier = t;
                break;
            }
        }
    }
}

HistoryExportState::~HistoryExportState() = default;

void HistoryExportState::setFrom(const QDateTime& from) {
    if (from == m_from)
        return;
    m_from = from;
    count();
    Q_EMIT changed();
}

void HistoryExportState::setTo(const QDateTime& to) {
    if (to == m_to)
        return;
    m_to = to;
    count();
    Q_EMIT changed();
}

// Both ends change before the count. Moving 1–2 May to 5–6 May with setFrom() first would signal a
// span from 5 May to 2 May, which problem() rejects.
void HistoryExportState::setSpan(const QDateTime& from, const QDateTime& to) {
    if (from == m_from && to == m_to)
        return;
    m_from = from;
    m_to = to;
    count();
    Q_EMIT changed();
}

void HistoryExportState::setTier(Tier tier) {
    if (tier == m_tier)
        return;
    m_tier = tier;
    Q_EMIT changed();
}

void HistoryExportState::setContent(ExportContent content) {
    if (content == m_content)
        return;
    m_content = content;
    Q_EMIT changed();
}

// m_store is set only after a successful open, so a non-null pointer means an open store. After a
// failure it stays null and the next count() tries again.
Result<void> HistoryExportState::openStore() {
    if (m_store)
        return {};
    if (!QFileInfo::exists(m_path))
        return failure(QStringLiteral("No history has been recorded yet."));
    auto store = std::make_unique<HistoryStore>();
    if (Result<void> opened = store->open(m_path); !opened)
        return opened;
    m_store = std::move(store);
    return {};
}

void HistoryExportState::count() {
    // Cleared before the early returns, so an invalid span or a failed open never shows the counts
    // of the span before.
    m_rows = {};
    m_dailyRows = 0;
    m_onlyQuarters = false;
    m_readError.clear();
    if (!m_from.isValid() || !m_to.isValid() || m_from >= m_to)
        return;
    if (const Result<void> opened = openStore(); !opened) {
        m_readError = opened.error();
        return;
    }
    // What each resolution writes: raw samples only, or every row at that step or coarser.
    for (Tier t : kTiers) {
        const Result<QList<Aggregate>> rows =
            m_store->read(m_code, m_from.toSecsSinceEpoch(), m_to.toSecsSinceEpoch(), tierSeconds(t));
        if (!rows) {
            m_readError = rows.error();
            // Counts already taken go too: if raw gave 500 rows and minute then fails, every tier
            // reads 0.
            m_rows = {};
            return;
        }
        m_rows[size_t(t)] = rows->size();
    }
    // suggestedPath() and exportTo() derive their days from the same call and zone, so count, file
    // name and content cover the same days.
    const auto [first, last] = daysOfSpan(m_from, m_to, m_zone);
    const Result<QList<DailyRow>> daily = readDailyTable(*m_store, {m_code}, first, last);
    if (!daily) {
        m_readError = daily.error();
        m_rows = {};
        return;
    }
    m_dailyRows = daily->size();
    // Whether the per-minute rows are minutes at all, or only the quarters kept for older days.
    if (m_rows[size_t(Tier::raw)] == 0 && m_rows[size_t(Tier::minute)] > 0) {
        const Result<QList<Aggregate>> minutes =
            m_store->readTier(m_code, Tier::minute, m_from.toSecsSinceEpoch(), m_to.toSecsSinceEpoch());
        // A failed read here leaves the flag false and sets no error: the label loses its remark,
        // but the counts stand.
        m_onlyQuarters = minutes && minutes->isEmpty();
    }
}

QString HistoryExportState::tierLabel(Tier tier) const {
    const qint64 rows = rowsIn(tier);
    const QString hint = rows == 0   ? QStringLiteral("no data")
                         : rows == 1 ? QStringLiteral("1 row")
                                     : QStringLiteral("%1 rows").arg(QLocale().toString(rows));
    if (tier == Tier::minute && m_onlyQuarters)
        return QStringLiteral("%1 — %2, kept per 15 minutes only").arg(tierTitle(tier), hint);
    return QStringLiteral("%1 — %2").arg(tierTitle(tier), hint);
}

QString HistoryExportState::contentLabel(ExportContent content) const {
    if (content == ExportContent::readings)
        return QStringLiteral("Readings");
    const QString hint = m_dailyRows == 0   ? QStringLiteral("no data")
                         : m_dailyRows == 1 ? QStringLiteral("1 day")
                                            : QStringLiteral("%1 days").arg(QLocale().toString(m_dailyRows));
    return QStringLiteral("Daily energy (kWh, Ah, cycles) — %1").arg(hint);
}

QString HistoryExportState::problem() const {
    if (!m_from.isValid() || !m_to.isValid())
        return QStringLiteral("Choose when the export starts and ends.");
    if (m_from >= m_to)
        return QStringLiteral("The start must lie before the end.");
    // With a store open the error came from a read and gets a prefix; without one it came from
    // openStore() and is shown as it is.
    if (!m_readError.isEmpty())
        return m_store ? QStringLiteral("The history cannot be read: %1").arg(m_readError) : m_readError;
    if (m_content == ExportContent::daily)
        return m_dailyRows > 0
                   ? QString()
                   : QStringLiteral("No daily energy is recorded for this battery on these days.");
    if (rowsIn(m_tier) > 0)
        return {};
    for (Tier t : kTiers)
        if (rowsIn(t) > 0)
            return QStringLiteral(
                "Nothing is recorded for this span at this resolution; choose one that holds data.");
    return QStringLiteral("Nothing is recorded for this battery in this span.");
}

QString HistoryExportState::suggestedPath(const QString& folder) const {
    if (m_content == ExportContent::daily) {
        const auto [first, last] = daysOfSpan(m_from, m_to, m_zone);
        const QString day = QStringLiteral("yyyyMMdd");
        return QStringLiteral("%1/%2-%3-%4-daily.csv")
            .arg(folder, m_code, first.toString(day), last.toString(day));
    }
    const QString format = QStringLiteral("yyyyMMdd-HHmm");
    // All values go into one arg() call, so a "%2" inside the folder name is kept as text and not
    // replaced.
    return QStringLiteral("%1/%2-%3-%4-%5.csv")
        .arg(folder, m_code, m_from.toTimeZone(m_zone).toString(format),
             m_to.toTimeZone(m_zone).toString(format), tierName(m_tier));
}

Result<qint64> HistoryExportState::exportTo(const QString& path) {
    // Passing this check means the chosen content has rows, and count() finds rows only through an
    // open store, so m_store is not null below.
    if (const QString why = problem(); !why.isEmpty())
        return failure(why);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    // exportCsv() returns no number, so for readings the result is the figure from the last
    // count(); the daily export replaces it with its own.
    Result<qint64> written = rowsIn(m_tier);
    if (m_content == ExportContent::daily) {
        const auto [first, last] = daysOfSpan(m_from, m_to, m_zone);
        written = exportDailyCsv(*m_store, {m_code}, first, last, file);
    } else if (const Result<void> done = exportCsv(*m_store, m_code, m_from.toSecsSinceEpoch(),
                                                   m_to.toSecsSinceEpoch(), m_tier, m_zone, file);
               !done) {
        written = failure(done.error());
    }
    if (!written) {
        file.cancelWriting();
        return failure(written.error());
    }
    // commit() also fails if an earlier write to the file did, for example on a full disk, so
    // success is known only here.
    if (!file.commit())
        return failure(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    return *written;
}

} // namespace history
