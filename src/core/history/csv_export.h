#pragma once

#include "core/history/history_store.h"

#include <QByteArray>
#include <QIODevice>
#include <QTimeZone>
#include <limits>
#include <optional>
#include <utility>

namespace history {

// A battery's history as CSV: a header row, then one row per sample (raw) or per bucket (minute,
// quarter), the time in ISO 8601 with its offset in `zone`. Raw rows carry one column per figure
// and per cell; bucket rows carry the sample count, then each figure's and cell's minimum, mean
// and maximum. Empty fields where the reading had no value. Lines end in CRLF.
QByteArray csvText(const QList<Aggregate>& rows, Tier tier, const QTimeZone& zone);

// Reads [from, to) at a tier's step and writes it as csvText does: raw gives the samples as kept;
// minute and quarter give a row per bucket of that step, gathering the finer rows into it and
// keeping rows already coarser (older than the minute tier's window) as they are.
Result<void> exportCsv(const HistoryStore& store, const QString& uniqueCode, qint64 from, qint64 to,
                       Tier tier, const QTimeZone& zone, QIODevice& out);

// The daily energy table, one row per battery per local day: date, battery code, energy charged
// and discharged (kWh, to the Wh), charge charged and discharged (Ah, to 0.01), the hours the
// readings cover, the gaps among them, and the equivalent full cycles (the day's discharged Ah
// over the capacity the battery reported that day; empty when it reported none).
struct DailyRow {
    QDate day;
    QString battery; // the code, or kBankLabel
    // None: nothing recorded that day (the energy fields stay empty, covered hours and gaps 0).
    std::optional<insights::DaySummary> summary;
    double cycles = std::numeric_limits<double>::quiet_NaN();
};

// The battery column of the bank's rows.
inline constexpr QLatin1String kBankLabel{"bank"};

// One battery's day summaries, oldest first.
struct BatteryDays {
    QString uniqueCode;
    QList<insights::DaySummary> days;
};

// The table over the days `from` to `to` inclusive, cut to the first and last day any of the
// batteries has a summary for (none: no row). Days in order; within a day the batteries in the
// order given, then, when there are several, a bank row: the sums of energy, charge and gaps,
// the hours every battery covers (0 when one has no summary that day), and the bank's cycles,
// its discharged Ah over the sum of the capacities (only when every battery reported one).
QList<DailyRow> dailyTable(const QList<BatteryDays>& batteries, const QDate& from, const QDate& to);
// `date,battery,charged_kwh,discharged_kwh,charged_ah,discharged_ah,covered_hours,gaps,
// equivalent_cycles`, then the rows; a battery field with a comma, quote or line break is quoted.
// Decimal point, lines ending in CRLF, as csvText.
QByteArray dailyCsvText(const QList<DailyRow>& rows);
// Reads the batteries' days in [from, to] and builds their table.
Result<QList<DailyRow>> readDailyTable(const HistoryStore& store, const QStringList& uniqueCodes,
                                       const QDate& from, const QDate& to);
// Writes the table of readDailyTable; the rows written.
Result<qint64> exportDailyCsv(const HistoryStore& store, const QStringList& uniqueCodes, const QDate& from,
                              const QDate& to, QIODevice& out);
// The local days a span [from, to) touches: from's day to the day of to's last second.
std::pair<QDate, QDate> daysOfSpan(const QDateTime& from, const QDateTime& to, const QTimeZone& zone);

// A command-line date: "2026-12-01" (the day's start, or with endOfDay the next day's start, so
// "--to 2026-12-01" takes that whole day) or an ISO 8601 date and time (local when it has no
// offset). None when the text is neither.
std::optional<QDateTime> parseDateArgument(const QString& text, bool endOfDay, const QTimeZone& zone);

// What `--export-csv CODE --from DATE --to DATE [--tier raw|minute|quarter] [--history-file PATH]`
// or `--export-csv CODE [--export-csv CODE ...] --daily --from DATE --to DATE [--history-file PATH]`
// asks for, as the command line gave it (the program's parser fills it in).
struct ExportRequest {
    QStringList codes; // one for the readings; one or more for the daily table
    bool daily = false;
    QString from;
    QString to;
    QString tier = QStringLiteral("raw");
    QString historyFile; // empty: the default file
};

// The usage line of the export, for a complaint about its command line.
QByteArray exportUsage();

// Runs an export (the readings, or the daily table of the days the span touches): writes the CSV to `out`,
// complaints to `err`; returns the exit code (0 done, 1 the history could not be read, 2 a wrong request).
int exportCommand(const ExportRequest& request, const QString& defaultPath, const QTimeZone& zone,
                  QIODevice& out, QIODevice& err);

} // namespace history
