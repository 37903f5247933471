#pragma once

#include "core/insights/day_summary.h"
#include "core/platform/result.h"
#include "core/telemetry/figure_catalog.h"
#include "core/telemetry/figures.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace history {

// The figures every sample keeps, in this order, followed by the cell voltages.
enum class Figure { soc, voltage, current, power, temperature1, temperature2, mosTemperature };
inline constexpr int kFigureCount = 7;

// The catalogue's figure each column holds, and the reply key it is read from.
telemetry::FigureId figureId(Figure figure);
QLatin1String figureKey(Figure figure);

// One reading as the store keeps it: figures then cells, NaN where the reply had no value.
struct Sample {
    QString uniqueCode;
    qint64 time = 0; // seconds since the epoch (the reply's data time when it had one)
    std::vector<double> values;
    // The nominal capacity the reading carried (not stored with the sample: the day summary
    // keeps it).
    double capacityAh = std::numeric_limits<double>::quiet_NaN();

    int cellCount() const { return int(values.size()) - kFigureCount; }
};

// Takes the figures the store keeps from a reply's figure map; cells come from cell_voltage_1..N.
std::vector<double> valuesFromFigures(const telemetry::Figures& figures);

// Minimum, mean and maximum of every value over `count` samples (NaN where none had the value).
struct Aggregate {
    qint64 time = 0; // the bucket's start (raw rows: the sample's own time)
    qint64 count = 0;
    std::vector<double> min, mean, max;

    static Aggregate of(const Sample& sample);
    // Adds another aggregate: min/max of both, mean weighted by the counts of the samples that had
    // each value; values only one side has keep that side's figures.
    void merge(const Aggregate& other);
    int cellCount() const { return int(mean.size()) - kFigureCount; }
};

// A day summary and the battery it belongs to.
struct StoredDay {
    QString uniqueCode;
    insights::DaySummary summary;
};

// Sums over a battery's days: energy and charge, and equivalent full cycles (each day's
// discharged charge over that day's capacity, days without a known capacity left out).
struct DayTotals {
    double chargedWh = 0;
    double dischargedWh = 0;
    double dischargedAh = 0;
    double cycles = 0;
};

// The storage resolutions: raw samples, per minute and per quarter hour.
enum class Tier { raw, minute, quarter };
qint64 tierSeconds(Tier tier); // 0, 60, 900
QString tierName(Tier tier);   // "raw", "minute", "quarter"
std::optional<Tier> tierFromName(const QString& name);

struct Retention {
    qint64 rawSeconds = 7 * 86400;
    qint64 minuteSeconds = 90 * 86400;
    qint64 quarterSeconds = 5 * 365 * 86400;
};

// The history database: one SQLite file in WAL mode holding every battery's samples in three tiers,
// each kept in compact blocks (see sample_codec.h) with a summary for long ranges.
// Not thread-safe: one instance per thread, each with its own connection (readers and the one
// writer may run at once thanks to WAL).
//
// history_store.cpp opens and closes the file, history_samples.cpp writes, rolls up and reads the
// samples (on the blocks of history_blocks.h), history_schema.cpp creates and migrates the tables.
class HistoryStore final {
public:
    static constexpr int kSchemaVersion = 5;

    HistoryStore();
    ~HistoryStore();
    Q_DISABLE_COPY_MOVE(HistoryStore)

    // Opens (creating the file and its folder) and brings the schema up to date. A file written
    // by a newer version is refused rather than changed. The connection's page cache holds at
    // most 512 KiB.
    Result<void> open(const QString& path);
    void close();
    // Whether a failure says the file is no SQLite database or a damaged one.
    static bool isDamagedFileError(const QString& error);
    // Whether a failure says the disk (or the file's page limit) is full.
    static bool isDiskFullError(const QString& error);
    // The most pages the open file may grow to (SQLite's max_page_count): tests make a full disk
    // with it.
    Result<void> setPageLimit(qint64 pages);
    bool isOpen() const;
    QString path() const { return m_path; }

    // Writes a cycle's samples in one transaction; a sample with the same battery and time
    // replaces the earlier one (the same reading seen twice). The days' summaries, when given,
    // replace the stored ones in the same transaction.
    Result<void> write(const QList<Sample>& samples, const QList<StoredDay>& days = {});

    // One battery's day summaries in [from, to], oldest first.
    Result<QList<insights::DaySummary>> readDays(const QString& uniqueCode, const QDate& from,
                                                 const QDate& to) const;
    // The first day a battery has a summary for (none: no day yet).
    Result<std::optional<QDate>> firstDay(const QString& uniqueCode) const;
    // One battery's totals over its days before `before`.
    Result<DayTotals> dayTotals(const QString& uniqueCode, const QDate& before) const;

    // Writes rows straight into a coarser tier in one transaction (imports and generators;
    // the recorder writes raw samples only).
    Result<void> writeTier(const QString& uniqueCode, Tier tier, const QList<Aggregate>& rows);

    // Moves whatever has left a tier's window into the next coarser tier and drops what has left
    // the last one. Each battery's step runs in one transaction, so a process stopped anywhere
    // leaves every sample either in its old tier or in the new one. `inTransaction`, when set, is
    // called inside each transaction after the coarser rows are written (tests use it to stop
    // the process there).
    Result<void> rollUp(qint64 now, const Retention& retention,
                        const std::function<void()>& inTransaction = {});

    // The samples of one battery in [from, to), grouped into buckets of `bucketSeconds` (0: the
    // raw samples only, each as its own aggregate). Rows a coarser tier already holds keep their
    // own bucket when it is larger than the one asked for. Ordered by time.
    Result<QList<Aggregate>> read(const QString& uniqueCode, qint64 from, qint64 to,
                                  qint64 bucketSeconds) const;

    // Every row of one tier for one battery in [from, to), as stored.
    Result<QList<Aggregate>> readTier(const QString& uniqueCode, Tier tier, qint64 from, qint64 to) const;

    Result<void> clear(const std::optional<QString>& uniqueCode);
    QStringList batteries() const;

private:
    QString m_connection;
    QString m_path;
};

// The default file: $XDG_DATA_HOME/Zelvion/history.sqlite.
QString defaultHistoryPath();

// The size of a history file with its write-ahead log, in bytes (0 when there is none). Read
// from the file system, so that any thread may ask while the store works on its own.
qint64 historyFileSize(const QString& path);

} // namespace history
