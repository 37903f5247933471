#pragma once

#include "core/history/history_store.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimeZone>
#include <array>
#include <memory>

namespace history {

// What an export writes: the readings (at a tier) or the daily energy table.
enum class ExportContent { readings, daily };

// The detail page's CSV export: a span [from, to), the readings at a tier or the daily energy
// table of the days the span touches, with how many rows each choice gives for the span so the
// user sees which ones have data. The file it writes is the one the command line writes for the
// same battery, span and tier (or --daily).
class HistoryExportState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HistoryExportState)
public:
    // Starts at the span and tier given (the chart's), or at the finest tier holding data for the
    // span when the given one holds none. Times are written in `zone`.
    HistoryExportState(QString historyPath, QString uniqueCode, QDateTime from, QDateTime to, Tier tier,
                       QTimeZone zone = QTimeZone::systemTimeZone(), QObject* parent = nullptr);
    ~HistoryExportState() override;

    QString uniqueCode() const { return m_code; }
    QDateTime from() const { return m_from; }
    QDateTime to() const { return m_to; }
    Tier tier() const { return m_tier; }
    void setFrom(const QDateTime& from);
    void setTo(const QDateTime& to);
    void setSpan(const QDateTime& from, const QDateTime& to); // counts once for both ends
    void setTier(Tier tier);
    // Readings to start with.
    ExportContent content() const { return m_content; }
    void setContent(ExportContent content);

    // Rows an export at `tier` writes for the span (0 when the span is empty or the file
    // unreadable): the raw samples, or every reading at that step or coarser (older days are kept
    // at coarser steps only).
    qint64 rowsIn(Tier tier) const { return m_rows[size_t(tier)]; }
    // The tier's name with its hint, e.g. "Per minute (min/mean/max) — 1,440 rows" or "… — no data".
    QString tierLabel(Tier tier) const;
    // Rows of the daily table for the span: the days from the first to the last with a summary.
    qint64 dailyRows() const { return m_dailyRows; }
    // "Readings", or "Daily energy (kWh, Ah, cycles) — 7 days" or "… — no data".
    QString contentLabel(ExportContent content) const;
    // Rows the export writes as chosen.
    qint64 rowsToWrite() const { return m_content == ExportContent::daily ? m_dailyRows : rowsIn(m_tier); }
    // Why the export cannot run as it stands, empty when it can.
    QString problem() const;
    bool canExport() const { return problem().isEmpty(); }
    // A file name for the span: "<code>-<from>-<to>-<tier>.csv" in `folder`; for the daily table
    // "<code>-<first day>-<last day>-daily.csv".
    QString suggestedPath(const QString& folder) const;
    // Writes the CSV to `path` (replacing the file only once it is whole); the rows written.
    Result<qint64> exportTo(const QString& path);

Q_SIGNALS:
    void changed();

private:
    void count();
    Result<void> openStore();

    QString m_path;
    QString m_code;
    QDateTime m_from, m_to;
    Tier m_tier;
    ExportContent m_content = ExportContent::readings;
    QTimeZone m_zone;
    std::unique_ptr<HistoryStore> m_store;
    QString m_readError;
    std::array<qint64, 3> m_rows{};
    qint64 m_dailyRows = 0;
    bool m_onlyQuarters = false; // the span holds neither raw samples nor minutes
};

QString tierTitle(Tier tier);

} // namespace history
