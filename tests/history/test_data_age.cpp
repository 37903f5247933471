/*
 * Checks how the age of the last reading is worded and when it counts as stale, by placing a
 * reading a given number of milliseconds before a fixed noon in UTC and comparing text and flag
 * together.
 */
#include "core/history/data_age.h"

#include <QTest>
#include <QTimeZone>

using namespace history;
using namespace std::chrono_literals;

struct AgeCase {
    std::optional<qint64> ageMs; // none: no reading yet
    std::chrono::milliseconds period;
    DataAge expected;
};
Q_DECLARE_METATYPE(AgeCase)

class TestDataAge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void staleRule_data() {
        QTest::addColumn<AgeCase>("c");
        // No reading gives the default result, neither text nor stale.
        QTest::newRow("no reading yet") << AgeCase{std::nullopt, 4s, {}};
        QTest::newRow("fresh") << AgeCase{0, 4s, {"0 s ago", false}};
        QTest::newRow("clock ahead reads as now") << AgeCase{-2500, 4s, {"0 s ago", false}};
        QTest::newRow("one period") << AgeCase{4000, 4s, {"4 s ago", false}};
        QTest::newRow("exactly three periods is still live") << AgeCase{12000, 4s, {"12 s ago", false}};
        // The limit is 3 x 4 s = 12000 ms, still live; one millisecond more switches to the clock
        // time, 11:59:47.999 with the fraction dropped.
        QTest::newRow("just past three periods is stale")
            << AgeCase{12001, 4s, {"Last reading 11:59:47", true}};
        // Three periods of 5 s allow 15 s, so 14 s is live.
        QTest::newRow("a slower poll allows more") << AgeCase{14000, 5s, {"14 s ago", false}};
        QTest::newRow("minutes under a long period") << AgeCase{150000, 60s, {"2 min ago", false}};
        QTest::newRow("hours under a long period") << AgeCase{7200000, 3600s, {"2 h ago", false}};
        QTest::newRow("days under a long period") << AgeCase{2 * 86400000LL, 86400s, {"2 d ago", false}};
        QTest::newRow("stale from another day shows the date")
            << AgeCase{13 * 3600000LL, 4s, {"Last reading 2026-12-14 23:00", true}};
    }

    void staleRule() {
        QFETCH(AgeCase, c);
        // A fixed clock keeps the expected times independent of when the test runs.
        const QDateTime now(QDate(2026, 12, 15), QTime(12, 0), QTimeZone::utc());
        std::optional<QDateTime> reading;
        if (c.ageMs)
            reading = now.addMSecs(-*c.ageMs);
        QCOMPARE(dataAge(reading, now, c.period), c.expected);
    }
};

QTEST_GUILESS_MAIN(TestDataAge)
#include "test_data_age.moc"
