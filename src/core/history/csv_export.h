#pragma once

#include "core/history/history_store.h"

#include <QByteArray>
#include <QIODevice>
#include <QTimeZone>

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

// A command-line date: "2026-12-01" (the day's start, or with endOfDay the next day's start, so
// "--to 2026-12-01" takes that whole day) or an ISO 8601 date and time (local when it has no
// offset). None when the text is neither.
std::optional<QDateTime> parseDateArgument(const QString& text, bool endOfDay, const QTimeZone& zone);

// What `--export-csv CODE --from DATE --to DATE [--tier raw|minute|quarter] [--history-file PATH]`
// asks for, as the command line gave it (the program's parser fills it in).
struct ExportRequest {
    QString code;
    QString from;
    QString to;
    QString tier = QStringLiteral("raw");
    QString historyFile; // empty: the default file
};

// The usage line of the export, for a complaint about its command line.
QByteArray exportUsage();

// Runs an export: writes the CSV to `out`, complaints to `err`; returns the exit code (0 done, 1
// the history could not be read, 2 a wrong request).
int exportCommand(const ExportRequest& request, const QString& defaultPath, const QTimeZone& zone,
                  QIODevice& out, QIODevice& err);

} // namespace history
