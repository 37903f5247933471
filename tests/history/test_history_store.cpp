/*
 * Tests HistoryStore and the classes around it: roll-ups between tiers, reads that combine tiers,
 * clearing, and survival of kills, races, damaged files and a full disk. Store tests write samples
 * at offsets from kNow, roll up with short windows and compare the rows of each tier. Recorder
 * tests publish readings to a ReadingHub, wait for flush() and then open the same file with a
 * store of their own. The kill test starts this same program again as a child, which is why main()
 * is written out here.
 */
#include "core/history/history_recorder.h"
#include "core/history/history_settings_state.h"
#include "core/history/history_store.h"
#include "support/recording_prompts.h"
#include "support/temp_store.h"

#include "core/app/preference_keys.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cmath>
#include <cstdio>
#include <map>

using namespace history;

namespace {

// It is also a whole minute, so offsets can be floored directly: -700 belongs to the minute at
// -720 and to the quarter at -900.
constexpr qint64 kNow = 1'800'000'000; // a whole quarter hour
const double kNaN = std::nan("");

// A sample whose state of charge is `soc`, with no voltage and one cell at soc / 100.
Sample sampleAt(const QString& code, qint64 offset, double soc) {
    // The cell goes right behind the figures, at index kFigureCount, and is always a hundredth of
    // the charge: 30 gives 0.3. The roll-up test uses that fixed ratio to check that both columns
    // are aggregated alike. The other figures stay NaN, which means missing.
    Sample s;
    s.uniqueCode = code;
    s.time = kNow + offset;
    s.values.assign(kFigureCount, kNaN);
    s.values[0] = soc;
    s.values.push_back(soc / 100.0);
    return s;
}

struct Point {
    qint64 offset;
    double soc;
};

// A stored row reduced to what the tables below state. The three values are those of column 0, the
// charge; the other columns are checked separately.
struct Row {
    Tier tier;
    qint64 offset; // the bucket's start relative to kNow
    qint64 count;
    double min, mean, max;
};

// One case: samples to write, the windows to roll up with, and the complete outcome. A row left
// behind in a finer tier fails the case as much as a missing one.
struct RollCase {
    QList<Point> samples;
    Retention retention;
    QList<Row> expected; // every row of every tier, raw first
};

// Windows in seconds: ten minutes raw unless given, one hour of minutes, one day of quarters. A
// few samples within about a day are enough to reach each step.
Retention shortRetention(qint64 raw = 600) {
    return Retention{raw, 3600, 86400};
}

// Collects raw, minute and quarter in that order, which the expected lists follow. If a tier
// cannot be read the result is empty, so a failed read looks like a store without rows to the
// callers.
QList<Row> allRows(const HistoryStore& store, const QString& code) {
    QList<Row> rows;
    for (const Tier tier : {Tier::raw, Tier::minute, Tier::quarter}) {
        const auto read = store.readTier(code, tier, 0, kNow * 2);
        if (!read)
            return {};
        for (const Aggregate& a : *read)
            rows.append(Row{tier, a.time - kNow, a.count, a.min[0], a.mean[0], a.max[0]});
    }
    return rows;
}

QString describe(const QList<Row>& rows) {
    QStringList out;
    for (const Row& r : rows)
        out << QStringLiteral("[tier %1 at %2: n=%3 %4/%5/%6]")
                   .arg(int(r.tier))
                   .arg(r.offset)
                   .arg(r.count)
                   .arg(r.min)
                   .arg(r.mean)
                   .arg(r.max);
    return out.join(QLatin1Char(' '));
}

// Counts and times must match exactly. Values may differ by 0.001, which leaves room for means
// such as 70 / 3 that are not stored exactly.
bool sameRows(const QList<Row>& a, const QList<Row>& b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].tier != b[i].tier || a[i].offset != b[i].offset || a[i].count != b[i].count ||
            std::abs(a[i].min - b[i].min) > 1e-3 || std::abs(a[i].mean - b[i].mean) > 1e-3 ||
            std::abs(a[i].max - b[i].max) > 1e-3)
            return false;
    }
    return true;
}

// Adds up the counts rather than the rows. A roll-up that moves samples to a coarser tier leaves
// this sum alone, so it falls just when samples are lost or dropped by age.
qint64 countSamples(const HistoryStore& store, const QString& code) {
    qint64 n = 0;
    for (const Row& r : allRows(store, code))
        n += r.count;
    return n;
}

} // namespace

// Needed for QTest to carry a RollCase in its data column; it has to be outside the unnamed
// namespace because it specializes a Qt template.
Q_DECLARE_METATYPE(RollCase)

class TestHistoryStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void rollUp_data() {
        QTest::addColumn<RollCase>("c");
        QTest::newRow("inside the raw window nothing moves")
            << RollCase{{{-100, 50}, {-50, 60}},
                        shortRetention(),
                        {{Tier::raw, -100, 1, 50, 50, 50}, {Tier::raw, -50, 1, 60, 60, 60}}};
        // The raw window ends at -600, so all three are old enough. The first two floor to -720
        // and average (10 + 20) / 2 = 15; -650 floors to -660 and stands alone.
        QTest::newRow("old samples become minutes")
            << RollCase{{{-700, 10}, {-690, 20}, {-650, 30}},
                        shortRetention(),
                        {{Tier::minute, -720, 2, 10, 15, 20}, {Tier::minute, -660, 1, 30, 30, 30}}};
        QTest::newRow("a sample at the window's edge stays raw")
            << RollCase{{{-601, 10}, {-600, 20}, {-599, 30}},
                        shortRetention(),
                        {{Tier::raw, -600, 1, 20, 20, 20},
                         {Tier::raw, -599, 1, 30, 30, 30},
                         {Tier::minute, -660, 1, 10, 10, 10}}};
        // The window of 630 s ends inside the minute from -660 to -600. The border therefore moves
        // back to -660: -665 goes to the minute at -720, while -650 stays raw though it is older
        // than 630 s. Rolling it up now would close a minute that still has newer raw samples.
        QTest::newRow("an unfinished minute waits for its last samples")
            << RollCase{{{-665, 10}, {-650, 20}},
                        shortRetention(630),
                        {{Tier::raw, -650, 1, 20, 20, 20}, {Tier::minute, -720, 1, 10, 10, 10}}};
        // All three pass through minutes first: two samples with mean 15 at -4020 and one of 40 at
        // -3720. Weighted by counts the quarter's mean is (15 * 2 + 40) / 3 = 23.33; averaging the
        // two minutes alone would give 27.5.
        QTest::newRow("minutes become a quarter with the mean weighted by counts")
            << RollCase{{{-4000, 10}, {-3990, 20}, {-3700, 40}},
                        shortRetention(),
                        {{Tier::quarter, -4500, 3, 10, 70.0 / 3, 40}}};
        QTest::newRow("quarters past the last window are dropped") << RollCase{
            {{-90000, 10}, {-4000, 20}}, shortRetention(), {{Tier::quarter, -4500, 1, 20, 20, 20}}};
        // The later write replaces the earlier one, so the row has count 1 and the value 30, not a
        // mean of 20.
        QTest::newRow("the same time twice is one sample")
            << RollCase{{{-700, 10}, {-700, 30}}, shortRetention(), {{Tier::minute, -720, 1, 30, 30, 30}}};
    }

    void rollUp() {
        QFETCH(RollCase, c);
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        QList<Sample> samples;
        for (const Point& p : c.samples)
            samples.append(sampleAt(QStringLiteral("A"), p.offset, p.soc));
        // A second battery's samples never mix with the first's.
        samples.append(sampleAt(QStringLiteral("B"), -700, 99));
        // Each sample is written in a call of its own, so in the case with a repeated time the
        // second meets a row already in the file.
        for (const Sample& s : samples)
            QVERIFY(store.write({s}));
        QVERIFY(store.rollUp(kNow, c.retention));
        // Both tiers a sample passed through are checked at once, because the list holds the raw
        // rows as well as the minute and quarter rows.
        const QList<Row> rows = allRows(store, QStringLiteral("A"));
        QVERIFY2(sameRows(rows, c.expected),
                 qPrintable(describe(rows) + " expected " + describe(c.expected)));
        // The cell is rolled up beside the figures, and a figure no sample had stays empty.
        const auto minute = store.readTier(QStringLiteral("A"), Tier::minute, 0, kNow * 2);
        QVERIFY(minute);
        // Cases that end without minute rows pass through this loop without a check. The
        // comparison works because each cell was written as a hundredth of the charge, so the
        // maxima of both columns must come from the same sample.
        for (const Aggregate& a : *minute) {
            QCOMPARE(a.cellCount(), 1);
            QCOMPARE(qRound(a.max[kFigureCount] * 100), qRound(a.max[0]));
            QVERIFY(std::isnan(a.mean[1]));
        }
        QCOMPARE(countSamples(store, QStringLiteral("B")), 1);
    }

    // A sample that arrives after its minute was rolled up joins the minute's row.
    void lateSampleMergesIntoItsBucket() {
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        // The first roll-up turns these two into a minute row at -720 with count 2 and mean 15.
        QVERIFY(
            store.write({sampleAt(QStringLiteral("A"), -700, 10), sampleAt(QStringLiteral("A"), -690, 20)}));
        QVERIFY(store.rollUp(kNow, shortRetention()));
        QVERIFY(store.write({sampleAt(QStringLiteral("A"), -680, 60)}));
        QVERIFY(store.rollUp(kNow, shortRetention()));
        // The late 60 counts as one sample against two: (15 * 2 + 60) / 3 = 30. Replacing the row
        // would give count 1, and averaging without counts 37.5.
        const QList<Row> expected{{Tier::minute, -720, 3, 10, 30, 60}};
        const QList<Row> rows = allRows(store, QStringLiteral("A"));
        QVERIFY2(sameRows(rows, expected), qPrintable(describe(rows)));
    }

    // Reading at a coarser step combines every tier; rows already coarser keep their bucket.
    void readCombinesTiers() {
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        QVERIFY(
            store.write({sampleAt(QStringLiteral("A"), -4000, 10), sampleAt(QStringLiteral("A"), -700, 20),
                         sampleAt(QStringLiteral("A"), -100, 30), sampleAt(QStringLiteral("A"), -90, 50)}));
        QVERIFY(store.rollUp(kNow, shortRetention()));
        // The step of 300 s is longer than a minute but shorter than a quarter. The minute row
        // moves into a five-minute bucket, while the quarter row cannot be divided and keeps its
        // start and length.
        const auto rows = store.read(QStringLiteral("A"), kNow - 86400, kNow, 300);
        QVERIFY(rows);
        QCOMPARE(rows->size(), 3);
        QCOMPARE((*rows)[0].time, kNow - 4500); // the quarter row, whole
        QCOMPARE((*rows)[1].time, kNow - 900);  // the minute at -720 in its five minutes
        QCOMPARE((*rows)[2].time, kNow - 300);
        QCOMPARE((*rows)[2].count, 2);
        QCOMPARE((*rows)[2].mean[0], 40.0);
        // A step of 0 asks for the raw tier alone: the samples at -4000 and -700 have left it,
        // those at -100 and -90 remain.
        const auto raw = store.read(QStringLiteral("A"), kNow - 86400, kNow, 0);
        QVERIFY(raw);
        QCOMPARE(raw->size(), 2); // raw reads only what is still raw
    }

    void clearOneOrAll() {
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        // B gets one sample older than the raw window and one newer, so after the roll-up it has
        // rows in two tiers and clearing must reach both.
        QVERIFY(store.write({sampleAt(QStringLiteral("A"), -700, 10), sampleAt(QStringLiteral("B"), -700, 10),
                             sampleAt(QStringLiteral("B"), -10, 10)}));
        QVERIFY(store.rollUp(kNow, shortRetention()));
        QVERIFY(store.clear(QStringLiteral("B")));
        QCOMPARE(store.batteries(), QStringList{QStringLiteral("A")});
        QCOMPARE(countSamples(store, QStringLiteral("A")), 1);
        QCOMPARE(countSamples(store, QStringLiteral("B")), 0);
        // A cleared battery must be able to come back. It also gives the clearing of everything
        // two batteries to remove.
        QVERIFY(store.write({sampleAt(QStringLiteral("B"), -5, 10)}));
        QVERIFY(store.clear(std::nullopt));
        QVERIFY(store.batteries().isEmpty());
        QCOMPARE(countSamples(store, QStringLiteral("A")), 0);
    }

    // A process killed inside a roll-up's transaction loses nothing and leaves a sound file.
    void killDuringRollUpLosesNothing() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        const QStringList codes{QStringLiteral("A"), QStringLiteral("B")};
        {
            // The block closes this store before the child opens the file, so the child is not
            // held up by a connection of its parent.
            HistoryStore store;
            QVERIFY(store.open(path));
            QList<Sample> samples;
            for (const QString& code : codes)
                for (int i = 0; i < 300; ++i)
                    samples.append(sampleAt(code, -4 * i - 1, i % 100));
            QVERIFY(store.write(samples));
        }
        QProcess child;
        // Starts the test program itself; main() sees the argument and runs rollUpChild() instead
        // of the tests.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--roll-up-child"), path});
        QVERIFY(child.waitForStarted());
        QByteArray said;
        // The word can arrive in pieces, so output is collected until it is complete. The loop
        // also ends when the child says nothing for 20 s or has exited, and the check after it
        // then fails with the child's error output.
        while (!said.contains("inside") && child.waitForReadyRead(20000))
            said += child.readAllStandardOutput();
        QVERIFY2(said.contains("inside"), child.readAllStandardError().constData());
        // The child gets no chance to roll back or close. What it had not committed must be
        // ignored by SQLite when the file is next opened.
        child.kill();
        QVERIFY(child.waitForFinished());

        HistoryStore store;
        QVERIFY(store.open(path));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            QCOMPARE(q.value(0).toString(), QStringLiteral("ok"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        for (const QString& code : codes)
            QCOMPARE(countSamples(store, code), 300);
        // The next roll-up finishes the work, still losing nothing.
        QVERIFY(store.rollUp(kNow, shortRetention()));
        // The samples lie at -1, -5 and so on to -1197. Those from -1 to -597 are inside the 600 s
        // window, which makes 150 raw rows; the other 150 are counted inside minute rows, so the
        // sum is still 300.
        for (const QString& code : codes) {
            QCOMPARE(countSamples(store, code), 300);
            const auto raw = store.readTier(code, Tier::raw, 0, kNow * 2);
            QVERIFY(raw);
            QCOMPARE(raw->size(), 150); // the samples of the last 600 s
        }
    }

    // The recorder's worker and a chart may open the same new file at once: every one of them
    // must find a usable store, whichever creates the tables.
    void concurrentOpensOfANewFile() {
        // Whether the threads meet while the tables are being created depends on timing, so the
        // race is run several times, each on a new file.
        for (int round = 0; round < 8; ++round) {
            QTemporaryDir dir;
            const QString path = dir.filePath(QStringLiteral("h.sqlite"));
            QList<QThread*> threads;
            QStringList errors;
            QMutex lock;
            for (int i = 0; i < 4; ++i) {
                // The index is captured by value because the loop changes it before the thread
                // runs. The store is created inside the thread, as a Qt database connection may be
                // used just by the thread that opened it. Different offsets keep the four samples
                // from replacing one another.
                threads.append(QThread::create([&, i] {
                    HistoryStore store;
                    Result<void> r = store.open(path);
                    if (r)
                        r = store.write({sampleAt(QStringLiteral("A"), i, 50)});
                    if (!r) {
                        // The list is shared by the threads and QStringList has no locking of its
                        // own.
                        QMutexLocker locked(&lock);
                        errors.append(r.error());
                    }
                }));
            }
            for (QThread* t : threads)
                t->start();
            // All threads are joined before anything is checked. A failing check returns from the
            // function, which would destroy the path, the list and the mutex under threads still
            // using them; deleting a running QThread is fatal as well.
            for (QThread* t : threads) {
                t->wait();
                delete t;
            }
            QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
            HistoryStore store;
            QVERIFY(store.open(path));
            QCOMPARE(store.readTier(QStringLiteral("A"), Tier::raw, 0, kNow * 2)->size(), 4);
        }
    }

    // Long ranges read the blocks' summaries; what they give must be what aggregating every row
    // gives, at the range's ends, across tiers, and with samples not packed yet.
    void summariesMatchTheRows_data() {
        // Both ends are offsets from kNow, added in the test; bucket is a length in seconds. An
        // upper end of 1 lies just past the newest sample, while ends such as 17 or -1234 cut
        // through blocks and summary steps.
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<qint64>("bucket");
        QTest::newRow("a year in half days") << qint64(-365 * 86400) << qint64(1) << qint64(43200);
        QTest::newRow("a month in hours") << qint64(-30 * 86400 + 17) << qint64(1) << qint64(3600);
        QTest::newRow("a week in quarter hours") << qint64(-7 * 86400 - 900) << qint64(-1234) << qint64(900);
        QTest::newRow("ends inside blocks")
            << qint64(-20 * 86400 - 5555) << qint64(-9 * 86400 + 77) << qint64(86400);
    }

    void summariesMatchTheRows() {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(qint64, bucket);
        QTemporaryDir dir;
        HistoryStore store;
        QVERIFY(store.open(dir.filePath(QStringLiteral("h.sqlite"))));
        const QString code = QStringLiteral("A");
        QList<Aggregate> quarters, minutes;
        // Three stretches that do not overlap: quarters from 40 to 10 days ago, minutes up to 2
        // days ago, raw samples after that. The dividend is negative, so the remainder is too and
        // the charges run from -96 to 0.
        for (qint64 t = -40 * 86400; t < -10 * 86400; t += 900) {
            Aggregate a = Aggregate::of(sampleAt(code, t, double((t / 900) % 97)));
            // A quarter hour of samples 4 s apart has 900 / 4 = 225, a minute 15. Shifting the
            // minimum and maximum away from the mean makes it visible if a summary mixes the three
            // up.
            a.count = 225;
            a.min[0] -= 3;
            a.max[0] += 5;
            quarters.append(a);
        }
        for (qint64 t = -10 * 86400; t < -2 * 86400; t += 60) {
            Aggregate a = Aggregate::of(sampleAt(code, t, double((t / 60) % 89)));
            a.count = 15;
            a.max[kFigureCount] += 0.01;
            minutes.append(a);
        }
        QVERIFY(store.writeTier(code, Tier::quarter, quarters));
        QVERIFY(store.writeTier(code, Tier::minute, minutes));
        QList<Sample> raw;
        for (qint64 t = -2 * 86400; t < 0; t += 4)
            raw.append(sampleAt(code, t, double((t / 4) % 101)));
        QVERIFY(store.write(raw));
        // Pack what ended an hour ago; the last hour stays unpacked.
        QVERIFY(store.rollUp(kNow - 3600, Retention{7 * 86400, 90 * 86400, 5 * 365 * 86400}));

        const auto summed = store.read(code, kNow + from, kNow + to, bucket);
        QVERIFY2(summed, qPrintable(summed ? QString() : summed.error()));
        // Built from single rows over the same range, so it is independent of the summaries read()
        // uses.
        std::map<qint64, Aggregate> expected;
        for (const Tier tier : {Tier::quarter, Tier::minute, Tier::raw}) {
            const auto rows = store.readTier(code, tier, kNow + from, kNow + to);
            QVERIFY(rows);
            for (const Aggregate& a : *rows) {
                // Plain flooring is enough because no bucket tested is shorter than 900 s, the
                // length of a quarter row. A shorter one would need the rule that coarse rows keep
                // their own bucket. The doubled remainder keeps it from going negative.
                const qint64 b = (a.time - (((a.time % bucket) + bucket) % bucket));
                auto [it, fresh] = expected.try_emplace(b);
                if (fresh)
                    it->second.time = b;
                it->second.merge(a);
            }
        }
        // Checked before the loop so that at() stays within the list. Both sides are in time
        // order, which lets one index follow the map.
        QCOMPARE(summed->size(), qsizetype(expected.size()));
        qsizetype i = 0;
        for (const auto& [t, e] : expected) {
            const Aggregate& a = summed->at(i++);
            QCOMPARE(a.time, t);
            QCOMPARE(a.count, e.count);
            // Just the two columns that hold values are compared. The others are NaN, for which a
            // difference below 0.001 is never true.
            for (const size_t c : {size_t(0), size_t(kFigureCount)}) {
                QVERIFY2(std::abs(a.min[c] - e.min[c]) < 1e-3 && std::abs(a.max[c] - e.max[c]) < 1e-3 &&
                             std::abs(a.mean[c] - e.mean[c]) < 1e-3,
                         qPrintable(QStringLiteral("bucket %1 value %2: %3/%4/%5 for %6/%7/%8")
                                        .arg(t - kNow)
                                        .arg(c)
                                        .arg(a.min[c])
                                        .arg(a.mean[c])
                                        .arg(a.max[c])
                                        .arg(e.min[c])
                                        .arg(e.mean[c])
                                        .arg(e.max[c])));
            }
        }
    }

    void valuesFromReplyFigures() {
        const QJsonObject figures{
            {"state_of_charge", 81},  {"total_voltage", 53.1},        {"current", -2.5},
            {"power", -132.75},       {"temperature_sensor_1", 21.5}, {"cell_voltage_1", 3.31},
            {"cell_voltage_3", 3.33}, {"cell_voltage_x", 9},          {"cell_voltage_2", "n/a"}};
        // The cell numbered n goes to index kFigureCount + n - 1, and the highest number sets the
        // width: cells 1 to 3 give kFigureCount + 3. A key without a number is ignored, while a
        // number without a usable value leaves a gap, so later cells do not shift.
        const std::vector<double> v = valuesFromFigures(figures);
        QCOMPARE(int(v.size()), kFigureCount + 3);
        QCOMPARE(v[0], 81.0);
        QCOMPARE(v[3], -132.75);
        QVERIFY(std::isnan(v[5]));                // no second sensor
        QVERIFY(std::isnan(v[kFigureCount + 1])); // a cell that is not a number
        QCOMPARE(v[kFigureCount + 2], 3.33);
    }

    // A file that is not (or no longer) an SQLite database is set aside under a dated name and a
    // new one started: the readings go on being recorded, and the user hears of it once.
    void aDamagedFileIsSetAsideAndANewOneStarted() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        {
            QFile junk(path);
            QVERIFY(junk.open(QIODevice::WriteOnly));
            // A fixed pattern, so each run sees the same bytes. The first is 13, not the `S` an
            // SQLite header starts with, and the size is checked again after the file has been
            // renamed.
            QByteArray bytes(8192, '\0');
            for (int i = 0; i < bytes.size(); ++i)
                bytes[i] = char((i * 7919 + 13) % 251);
            junk.write(bytes);
        }
        ReadingHub hub;
        HistoryRecorder recorder(path, hub);
        // The spy is connected before anything is published, or an early notice would be missed.
        QSignalSpy notices(&recorder, &HistoryRecorder::notice);
        BatteryReading reading;
        reading.uniqueCode = QStringLiteral("10458");
        reading.receivedAt = QDateTime::fromSecsSinceEpoch(kNow);
        reading.figures = QJsonObject{{"state_of_charge", 64}};
        hub.publish({reading});
        QCoro::waitFor(recorder.flush());
        // Setting the file aside and going on counts as success, so the user gets a notice but no
        // lasting error.
        QCOMPARE(recorder.lastError(), QString());
        // Tries again for a while with the event loop running, because the notice can arrive after
        // flush() has finished.
        QTRY_COMPARE(notices.size(), 1);
        const QString text = notices.at(0).at(0).toString();
        QVERIFY2(text.startsWith(QStringLiteral("The history file was damaged (")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("file is not a database")), qPrintable(text));
        const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("h.sqlite.damaged-*")});
        QCOMPARE(aside.size(), 1);
        QVERIFY(text.endsWith(QStringLiteral("set aside as %1 and a new one was started.").arg(aside.at(0))));
        QCOMPARE(QFileInfo(dir.filePath(aside.at(0))).size(), 8192); // kept as it was
        HistoryStore store;
        QVERIFY(store.open(path));
        // The reading that met the damaged file must be in the new one; it may not be lost with
        // the attempt that failed.
        const auto raw = store.readTier(QStringLiteral("10458"), Tier::raw, 0, kNow * 2);
        QVERIFY(raw);
        QCOMPARE(raw->size(), 1);
        // Taking the notices empties the list, so whoever asks second does not show the same
        // message again.
        QCOMPARE(recorder.takeNotices(), QStringList{text});
        QVERIFY(recorder.takeNotices().isEmpty());
    }

    // A full disk pauses the recording, said once; when space returns it records again, said
    // once; nothing in between fails louder.
    void aFullDiskPausesTheRecordingUntilSpaceReturns() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("h.sqlite"));
        ReadingHub hub;
        HistoryRecorder recorder(path, hub);
        QSignalSpy notices(&recorder, &HistoryRecorder::notice);
        BatteryReading reading;
        reading.uniqueCode = QStringLiteral("10458");
        QJsonObject figures{{"state_of_charge", 64}};
        // Many cells make each row large, so a few hundred of them outgrow the room left in the
        // file's existing pages.
        for (int cell = 1; cell <= 32; ++cell)
            figures.insert(QStringLiteral("cell_voltage_%1").arg(cell), 3.2 + cell * 0.001);
        reading.figures = figures;
        qint64 t = kNow;
        // Each reading gets a new second, because samples of one battery with the same time would
        // replace each other. Waiting for flush() makes the outcome of one batch definite before
        // the limit is changed.
        const auto publish = [&](int count) {
            for (int i = 0; i < count; ++i) {
                reading.receivedAt = QDateTime::fromSecsSinceEpoch(t++);
                hub.publish({reading});
            }
            QCoro::waitFor(recorder.flush());
        };
        // Creates the file and its tables while there is still space; the limit that follows is
        // about the rows alone.
        publish(1);
        recorder.setPageLimit(1); // no page more than the file has now
        publish(400);
        QTRY_COMPARE(notices.size(), 1);
        QCOMPARE(notices.at(0).at(0).toString(),
                 QStringLiteral("The disk is full: the history is paused until there is space again."));
        QCOMPARE(recorder.lastError(), QString());
        // The counter already points to the next second, so this is the time of the one reading
        // published after space has returned. The last check expects exactly that time.
        const qint64 lastBeforeSpace = t;
        recorder.setPageLimit(std::nullopt);
        publish(1);
        QTRY_COMPARE(notices.size(), 2);
        QCOMPARE(notices.at(1).at(0).toString(),
                 QStringLiteral("There is space again: the history records again."));
        HistoryStore store;
        QVERIFY(store.open(path));
        const auto raw = store.readTier(QStringLiteral("10458"), Tier::raw, 0, kNow * 2);
        QVERIFY(raw);
        // 402 readings were published in all. Fewer than 401 rows shows that the limit really kept
        // some out, while the last row shows that recording resumed.
        QVERIFY(raw->size() < 401);
        QCOMPARE(raw->last().time, lastBeforeSpace);
    }

    // The recorder takes what the hub publishes on a worker thread; flush waits for it.
    void recorderKeepsPublishedReadings() {
        QTemporaryDir dir;
        // The folder `sub` does not exist yet, so the recorder has to create it before the file.
        const QString path = dir.filePath(QStringLiteral("sub/h.sqlite"));
        ReadingHub hub;
        HistoryRecorder recorder(path, hub);
        BatteryReading reading;
        reading.uniqueCode = QStringLiteral("10458");
        reading.receivedAt = QDateTime::fromSecsSinceEpoch(kNow);
        // The reading's own time wins over the time it arrived, so it is stored at kNow - 3. The
        // copy without one falls back to kNow, which keeps the two from sharing a row. A reading
        // without figures stores nothing, leaving two rows of three.
        reading.dataTime = QDateTime::fromSecsSinceEpoch(kNow - 3);
        reading.figures = QJsonObject{{"state_of_charge", 64}, {"cell_voltage_1", 3.3}};
        BatteryReading detail = reading;
        detail.source = BatteryReading::Source::detail;
        detail.dataTime.reset(); // no time of its own: the time it arrived
        BatteryReading empty = reading;
        empty.figures = {};
        hub.publish({reading, empty});
        hub.publish({detail});
        QCoro::waitFor(recorder.flush());
        QCOMPARE(recorder.lastError(), QString());
        HistoryStore store;
        QVERIFY(store.open(path));
        const auto raw = store.readTier(QStringLiteral("10458"), Tier::raw, 0, kNow * 2);
        QVERIFY(raw);
        QCOMPARE(raw->size(), 2);
        QCOMPARE(raw->at(0).time, kNow - 3);
        QCOMPARE(raw->at(1).time, kNow);
        QVERIFY(recorder.fileSize() > 0);
        // The clearing runs through the recorder's connection, and the store opened above must see
        // it without being opened again.
        QVERIFY(QCoro::waitFor(recorder.clear(QStringLiteral("10458"))));
        QVERIFY(store.batteries().isEmpty());
    }

    // Clearing asks first: declined keeps everything, confirmed clears the battery picked or all.
    // The raw window is kept in the preferences, limited to 1..90 days.
    void settingsControl() {
        QTemporaryDir dir;
        ReadingHub hub;
        HistoryRecorder recorder(dir.filePath(QStringLiteral("h.sqlite")), hub);
        TempStore store;
        RecordingPrompts prompts;
        HistorySettingsState state(recorder, *store.prefs, prompts);
        BatteryReading r;
        r.receivedAt = QDateTime::fromSecsSinceEpoch(kNow);
        r.figures = QJsonObject{{"state_of_charge", 50}};
        for (const char* code : {"A", "B"}) {
            r.uniqueCode = QString::fromLatin1(code);
            hub.publish({r});
        }
        // The order matters: the readings are written on a worker thread, so a list fetched before
        // flush() has finished could lack a battery.
        QCoro::waitFor(recorder.flush());
        QCoro::waitFor(state.refreshBatteries());
        QCOMPARE(state.batteries(), (QStringList{"A", "B"}));

        // The next question takes its reply from this list. Declining makes clear() return false
        // and leaves the batteries as they were.
        prompts.answers = {false};
        QVERIFY(!QCoro::waitFor(state.clear(QStringLiteral("A"))));
        QCOMPARE(prompts.questions.size(), 1);
        QVERIFY(prompts.questions[0].text.contains("battery A"));
        QCOMPARE(state.batteries(), (QStringList{"A", "B"}));
        prompts.answers = {true};
        QVERIFY(QCoro::waitFor(state.clear(QStringLiteral("A"))));
        QCOMPARE(state.batteries(), QStringList{"B"});
        prompts.answers = {true};
        QVERIFY(QCoro::waitFor(state.clear(std::nullopt)));
        QVERIFY(prompts.questions.last().text.contains("every battery"));
        QVERIFY(state.batteries().isEmpty());
        QCOMPARE(prompts.messages.last().text, QStringLiteral("History cleared"));

        QCOMPARE(state.rawDays(), 7);
        state.setRawDays(200);
        QCOMPARE(state.rawDays(), 90);
        // What is saved is the limited value, so a later start does not read 200 back.
        QCOMPARE(store.prefs->find(prefKeys::historyRawDays), QStringLiteral("90"));
        // Written past the typed setter to put unreadable text in place of a number; reading it
        // must give the default of 7.
        store.writeRaw("history_raw_days", "soon");
        QCOMPARE(rawDaysSetting(*store.prefs), 7);
        // The units step by 1024: 1536 / 1024 = 1.5.
        QCOMPARE(HistorySettingsState::sizeText(1536), QStringLiteral("1.5 KB"));
        QCOMPARE(HistorySettingsState::sizeText(250LL * 1024 * 1024), QStringLiteral("250.0 MB"));
    }
};

// The child of killDuringRollUpLosesNothing: rolls up and stops inside the first transaction.
static int rollUpChild(const QString& path) {
    // The exit codes tell the failures apart: 2 if the file could not be opened, 3 if the roll-up
    // came to an end although the parent should have killed the process during it.
    HistoryStore store;
    if (!store.open(path))
        return 2;
    (void)store.rollUp(kNow, Retention{600, 3600, 86400}, [] {
        // Output to a pipe is buffered, so without the flush the parent would wait in vain. The
        // sleep keeps the transaction open for longer than the 20 s the parent waits for output.
        std::fputs("inside\n", stdout);
        std::fflush(stdout);
        QThread::sleep(60);
    });
    return 3;
}

int main(int argc, char* argv[]) {
    // Comes before the branch because the child needs it as well: Qt locates its database driver
    // plugins through the application object.
    QCoreApplication app(argc, argv);
    // Just the exact form with a path selects the child. Other arguments go on to QTest, so its
    // usual options for choosing tests still work.
    if (argc == 3 && QByteArray(argv[1]) == "--roll-up-child")
        return rollUpChild(QString::fromLocal8Bit(argv[2]));
    TestHistoryStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_history_store.moc"
