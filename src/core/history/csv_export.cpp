/*
 * Turns stored readings and day summaries into CSV text and runs the command-line export of
 * either. Readings go from the store through csvText to the output device; day summaries go
 * through dailyTable and dailyCsvText. Both paths build the whole text in memory and write it in
 * one call, so a failed read leaves the output untouched. A missing value travels as NaN and
 * becomes an empty field in `number`. exportCommand checks the request, opens the store, takes one
 * path and turns the outcome into an exit code.
 */
#include "core/history/csv_export.h"

#include "core/insights/insights.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace history {

namespace {

struct Column {
    QByteArray name;
    int decimals;
};

// The figures in the order the store keeps them, named and rounded as the catalogue says.
QList<Column> figureColumns() {
    // csvText uses a column's position as the index into a row's value vectors, so the columns
    // have to stay in enum order.
    QList<Column> columns;
    for (int i = 0; i < kFigureCount; ++i) {
        const telemetry::FigureEntry& entry = telemetry::figureEntry(figureId(Figure(i)));
        columns.append(Column{QByteArray(entry.csvColumn.data(), entry.csvColumn.size()), entry.decimals});
    }
    return columns;
}

QByteArray number(double value, int decimals) {
    if (std::isnan(value))
        return {};
    QByteArray text = QByteArray::number(value, 'f', decimals);
    if (text.startsWith('-') && text.count('0') == text.size() - 2) // "-0.0" reads as 0
        text.remove(0, 1);
    return text;
}

// The first conversion only finds the offset `zone` has at this instant; the wall-clock time is
// then formatted at that fixed offset. The offset is looked up per row, so two readings an hour
// apart across a clock change stay distinct in the text.
QByteArray timeText(qint64 seconds, const QTimeZone& zone) {
    const QDateTime t = QDateTime::fromSecsSinceEpoch(seconds, zone);
    const QDateTime fixed = QDateTime::fromSecsSinceEpoch(seconds, QTimeZone(t.offsetFromUtc()));
    QString text = fixed.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const int offset = t.offsetFromUtc();
    // The sign is written separately because integer division would lose it for offsets under an
    // hour: -1800 s gives 30 minutes and "-00:30". 19800 s gives 330 minutes and "+05:30".
    const int minutes = std::abs(offset) / 60;
    text += QStringLiteral("%1%2:%3")
                .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                .arg(minutes % 60, 2, 10, QLatin1Char('0'));
    return text.toLatin1();
}

// A text field, quoted when it holds a separator, a quote or a line break (quotes doubled).
QByteArray textField(const QString& text) {
    QByteArray utf8 = text.toUtf8();
    if (!utf8.contains(',') && !utf8.contains('"') && !utf8.contains('\r') && !utf8.contains('\n'))
        return utf8;
    return '"' + utf8.replace('"', "\"\"") + '"';
}

// NaN stands for "capacity not known": it leaves the cycles field empty, and dailyTable tests for
// it before adding the capacity to the bank's. 50 Ah out of 200 Ah gives 0.25.
double cyclesOfDay(const insights::DaySummary& d) {
    return std::isfinite(d.capacityAh) && d.capacityAh > 0 ? d.dischargedAh / d.capacityAh
                                                           : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

QByteArray csvText(const QList<Aggregate>& rows, Tier tier, const QTimeZone& zone) {
    // The row with the most cells sets the number of cell columns; rows with fewer cells leave the
    // rest empty.
    int cells = 0;
    for (const Aggregate& a : rows)
        cells = std::max(cells, a.cellCount());
    QList<Column> columns = figureColumns();
    QList<QByteArray> names;
    for (const Column& c : columns)
        names.append(c.name);
    // Cells follow the figures in the value vectors, so their columns are appended after them. The
    // name in Column stays empty because the header takes it from `names`, which runs parallel to
    // `columns`.
    for (int c = 1; c <= cells; ++c) {
        columns.append(Column{{}, 3});
        names.append("cell_" + QByteArray::number(c) + "_v");
    }
    const bool raw = tier == Tier::raw;
    QByteArray out = "time";
    if (!raw)
        out += ",samples";
    for (const QByteArray& name : names) {
        // The order minimum, mean, maximum has to match the order in which the values are written
        // below. A bucket table has 2 + 3 fields per column, so 10 columns make 32 fields.
        if (raw)
            out += ',' + name;
        else
            out += ',' + name + "_min," + name + "_mean," + name + "_max";
    }
    out += "\r\n";
    for (const Aggregate& a : rows) {
        out += timeText(a.time, zone);
        if (!raw)
            out += ',' + QByteArray::number(a.count);
        for (qsizetype i = 0; i < columns.size(); ++i) {
            const size_t k = size_t(i);
            const int d = columns[i].decimals;
            const double nan = std::nan("");
            // An index past the end of a row's vector reads as NaN and so prints as an empty
            // field, which gives every row as many fields as the header.
            auto at = [&](const std::vector<double>& v) { return k < v.size() ? v[k] : nan; };
            if (raw)
                out += ',' + number(at(a.mean), d);
            else
                out += ',' + number(at(a.min), d) + ',' + number(at(a.mean), d) + ',' + number(at(a.max), d);
        }
        out += "\r\n";
    }
    return out;
}

Result<void> exportCsv(const HistoryStore& store, const QString& uniqueCode, qint64 from, qint64 to,
                       Tier tier, const QTimeZone& zone, QIODevice& out) {
    const Result<QList<Aggregate>> rows = store.read(uniqueCode, from, to, tierSeconds(tier));
    if (!rows)
        return failure(rows.error());
    const QByteArray text = csvText(*rows, tier, zone);
    // A short write counts as a failure too; bytes already accepted by the device are not taken
    // back.
    if (out.write(text) != text.size())
        return failure(QStringLiteral("Cannot write the CSV: %1").arg(out.errorString()));
    return {};
}

QList<DailyRow> dailyTable(const QList<BatteryDays>& batteries, const QDate& from, const QDate& to) {
    QList<DailyRow> rows;
    // Invalid dates mean "no day found yet". The first pass narrows the table to days that have a
    // summary in the asked range, so a wide range does not produce long runs of empty rows at its
    // ends.
    QDate first, last;
    for (const BatteryDays& b : batteries) {
        for (const insights::DaySummary& d : b.days) {
            if (d.day < from || d.day > to)
                continue;
            if (!first.isValid() || d.day < first)
                first = d.day;
            if (!last.isValid() || d.day > last)
                last = d.day;
        }
    }
    if (!first.isValid())
        return rows;
    const bool withBank = batteries.size() > 1;
    QList<QList<insights::DaySummary>> all;
    for (const BatteryDays& b : batteries)
        all.append(b.days);
    // The bank is computed from the full lists, days outside the range included; the walk below
    // passes over those.
    const QList<insights::DaySummary> bank =
        withBank ? insights::bankDays(all) : QList<insights::DaySummary>();
    // Each battery's days and the bank's, walked alongside the dates.
    QList<qsizetype> next(batteries.size(), 0);
    qsizetype nextBank = 0;
    // Both end dates count, hence the +1: 1 to 3 March with two batteries and the bank gives 3 * 3
    // = 9 rows.
    rows.reserve((first.daysTo(last) + 1) * (batteries.size() + (withBank ? 1 : 0)));
    for (QDate day = first; day <= last; day = day.addDays(1)) {
        double bankAh = 0, bankCapacity = 0;
        // Stays true only if each battery has a summary with a usable capacity on this day. Every
        // capacity added is then above zero, so the division for the bank's cycles has a positive
        // divisor.
        bool bankCapacityKnown = true;
        for (qsizetype i = 0; i < batteries.size(); ++i) {
            const QList<insights::DaySummary>& days = batteries[i].days;
            // Passes over days before the current date, on the first date also those before
            // `from`. The cursor never goes back, so the list must be oldest first; a day out of
            // order would be missed.
            while (next[i] < days.size() && days[next[i]].day < day)
                ++next[i];
            DailyRow row{day, batteries[i].uniqueCode, std::nullopt};
            if (next[i] < days.size() && days[next[i]].day == day) {
                const insights::DaySummary& d = days[next[i]];
                row.summary = d;
                row.cycles = cyclesOfDay(d);
                bankAh += d.dischargedAh;
                if (std::isfinite(row.cycles))
                    bankCapacity += d.capacityAh;
                else
                    bankCapacityKnown = false;
            } else {
                bankCapacityKnown = false;
            }
            rows.append(std::move(row));
        }
        if (!withBank)
            continue;
        while (nextBank < bank.size() && bank[nextBank].day < day)
            ++nextBank;
        DailyRow row{day, QString(kBankLabel), std::nullopt};
        if (nextBank < bank.size() && bank[nextBank].day == day) {
            row.summary = bank[nextBank];
            // The bank's cycles weigh batteries by capacity: 50 Ah of 200 and 30 Ah of 100 give 80
            // / 300 = 0.267, not the sum of the two batteries' own figures.
            if (bankCapacityKnown)
                row.cycles = bankAh / bankCapacity;
        }
        rows.append(std::move(row));
    }
    return rows;
}

QByteArray dailyCsvText(const QList<DailyRow>& rows) {
    QByteArray out = "date,battery,charged_kwh,discharged_kwh,charged_ah,discharged_ah,covered_hours,gaps,"
                     "equivalent_cycles\r\n";
    // 72 bytes a row is an estimate that saves reallocations; longer rows still fit.
    out.reserve(out.size() + rows.size() * 72);
    for (const DailyRow& row : rows) {
        out += row.day.toString(Qt::ISODate).toLatin1() + ',' + textField(row.battery);
        if (row.summary) {
            const insights::DaySummary& d = *row.summary;
            out += ',' + number(d.chargedWh / 1000, 3) + ',' + number(d.dischargedWh / 1000, 3) + ',' +
                   number(d.chargedAh, 2) + ',' + number(d.dischargedAh, 2) + ',' +
                   number(double(d.coveredSeconds) / 3600, 2) + ',' + QByteArray::number(d.gaps) + ',' +
                   number(row.cycles, 3);
        } else {
            // Seven commas, as in the branch above: four empty energy and charge fields, zero
            // hours, zero gaps and empty cycles. A new column has to be added to both branches and
            // to the header.
            out += ",,,,,0.00,0,";
        }
        out += "\r\n";
    }
    return out;
}

Result<QList<DailyRow>> readDailyTable(const HistoryStore& store, const QStringList& uniqueCodes,
                                       const QDate& from, const QDate& to) {
    QList<BatteryDays> batteries;
    for (const QString& code : uniqueCodes) {
        // The first battery that cannot be read ends the whole call, so a table never silently
        // lacks one of the batteries asked for.
        Result<QList<insights::DaySummary>> days = store.readDays(code, from, to);
        if (!days)
            return failure(days.error());
        batteries.append(BatteryDays{code, std::move(*days)});
    }
    return dailyTable(batteries, from, to);
}

Result<qint64> exportDailyCsv(const HistoryStore& store, const QStringList& uniqueCodes, const QDate& from,
                              const QDate& to, QIODevice& out) {
    const Result<QList<DailyRow>> rows = readDailyTable(store, uniqueCodes, from, to);
    if (!rows)
        return failure(rows.error());
    const QByteArray text = dailyCsvText(*rows);
    if (out.write(text) != text.size())
        return failure(QStringLiteral("Cannot write the CSV: %1").arg(out.errorString()));
    // The count includes the bank's rows and the rows of days without a summary, but not the
    // header.
    return rows->size();
}

// The end is exclusive, so one second is taken off before its date is read: an end at 2 December
// 00:00 gives 1 December as the last day.
std::pair<QDate, QDate> daysOfSpan(const QDateTime& from, const QDateTime& to, const QTimeZone& zone) {
    return {from.toTimeZone(zone).date(), to.addSecs(-1).toTimeZone(zone).date()};
}

std::optional<QDateTime> parseDateArgument(const QString& text, bool endOfDay, const QTimeZone& zone) {
    const QDate date = QDate::fromString(text, Qt::ISODate);
    // The length test sends a text that continues after the date to the date-time parser, so its
    // time is not dropped.
    if (date.isValid() && text.size() == 10) {
        // Stepping by calendar day rather than by 86400 seconds keeps the whole day when a clock
        // change makes it 23 or 25 hours long. startOfDay also copes with zones where midnight is
        // skipped.
        const QDate day = endOfDay ? date.addDays(1) : date;
        return day.startOfDay(zone);
    }
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        return std::nullopt;
    // A text without an offset parses as system local time; the same wall-clock reading is placed
    // in `zone` instead. A text with an offset keeps its own instant.
    if (t.timeSpec() == Qt::LocalTime)
        t = QDateTime(t.date(), t.time(), zone);
    return t;
}

QByteArray exportUsage() {
    return "usage: zelvion-bms-monitor --export-csv CODE --from DATE --to DATE "
           "[--tier raw|minute|quarter] [--history-file PATH]\n"
           "       zelvion-bms-monitor --export-csv CODE [--export-csv CODE ...] --daily --from DATE "
           "--to DATE [--history-file PATH]\n"
           "DATE: 2026-12-01 (a whole day for --to) or 2026-12-01T10:00:00[+01:00]\n";
}

int exportCommand(const ExportRequest& request, const QString& defaultPath, const QTimeZone& zone,
                  QIODevice& out, QIODevice& err) {
    // Wrong requests end here with the reason, the usage and exit code 2, all before the history
    // file is looked at.
    auto wrong = [&](const QString& why) {
        err.write(why.toUtf8() + '\n' + exportUsage());
        return 2;
    };
    if (request.codes.isEmpty() || request.codes.contains(QString()) || request.from.isEmpty() ||
        request.to.isEmpty())
        return wrong(QStringLiteral("--export-csv, --from and --to are required"));
    if (!request.daily && request.codes.size() > 1)
        return wrong(QStringLiteral("The readings are exported one battery at a time; several batteries "
                                    "only with --daily"));
    const std::optional<QDateTime> from = parseDateArgument(request.from, false, zone);
    const std::optional<QDateTime> to = parseDateArgument(request.to, true, zone);
    // When both dates are bad, only the first one is named.
    if (!from || !to)
        return wrong(QStringLiteral("Not a date: %1").arg(from ? request.to : request.from));
    const std::optional<Tier> tier = tierFromName(request.tier);
    // The tier is ignored for the daily table, so an unknown name passes there. `*tier` below is
    // read only on the readings path, where this check has shown it to be set.
    if (!tier && !request.daily)
        return wrong(QStringLiteral("Unknown tier: %1").arg(request.tier));
    const QString path = request.historyFile.isEmpty() ? defaultPath : request.historyFile;
    if (!QFileInfo::exists(path)) {
        err.write(QStringLiteral("No history file at %1\n").arg(path).toUtf8());
        return 1;
    }
    HistoryStore store;
    Result<void> done = store.open(path);
    if (done && request.daily) {
        // The daily table works in whole days: a span from 10:00 to 12:00 exports that day's full
        // summary.
        const auto [first, last] = daysOfSpan(*from, *to, zone);
        const Result<qint64> written = exportDailyCsv(store, request.codes, first, last, out);
        if (!written)
            done = failure(written.error());
    } else if (done) {
        done = exportCsv(store, request.codes.first(), from->toSecsSinceEpoch(), to->toSecsSinceEpoch(),
                         *tier, zone, out);
    }
    if (!done) {
        err.write(done.error().toUtf8() + '\n');
        return 1;
    }
    return 0;
}

} // namespace history
