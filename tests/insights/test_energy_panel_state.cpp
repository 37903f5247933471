// The detail page's energy section without a display: the last 30 days read from a history file,
// today's bar following the insight board, the file read again only when due, the cycles and
// the cells in words, the notes when there is nothing to chart.
#include "core/history/history_store.h"
#include "core/insights/energy_panel_state.h"
#include "core/insights/insight_board.h"
#include "core/telemetry/reading_hub.h"
#include "support/fake_clock.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace insights;
using namespace std::chrono_literals;

namespace {

const QTimeZone kBerlin("Europe/Berlin");
// The clocks went forward on 30 March 2025 in Berlin: that day had 23 hours.
const QDate kToday(2025, 3, 31);
const QString kCode = QStringLiteral("10458");

DaySummary day(const QDate& date, double chargedWh, double dischargedWh, qint64 coveredSeconds,
               double dischargedAh = 0, double capacityAh = 280) {
    DaySummary d;
    d.day = date;
    d.chargedWh = chargedWh;
    d.dischargedWh = dischargedWh;
    d.dischargedAh = dischargedAh;
    d.chargedAh = chargedWh / 53;
    d.coveredSeconds = coveredSeconds;
    d.capacityAh = capacityAh;
    return d;
}

// A day at the top of charge with each cell's mean deviation from the pack.
DaySummary topDay(const QDate& date, const std::vector<double>& deviationMv) {
    DaySummary d = day(date, 1000, 800, 86400);
    d.topCount = 2;
    for (double v : deviationMv)
        d.topDeviationSumMv.push_back(v * d.topCount);
    return d;
}

BatteryInsight live(const QString& code, const DaySummary& today) {
    BatteryInsight i;
    i.uniqueCode = code;
    i.today = today;
    return i;
}

// A history file, the clock at 18:00 on kToday in Berlin and the state over them.
struct Bench {
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("history.sqlite"));
    FakeClock clock{QDateTime(kToday, QTime(18, 0), kBerlin)};
    InsightBoard board;
    ReadingHub hub;
    std::unique_ptr<EnergyPanelState> state;

    void write(const QString& code, const QList<DaySummary>& days) {
        history::HistoryStore store;
        QVERIFY(store.open(path));
        QList<history::StoredDay> rows;
        for (const DaySummary& d : days)
            rows.append({code, d});
        QVERIFY(store.write({}, rows));
    }
    EnergyPanelState& open(const QStringList& codes = {kCode}) {
        state = std::make_unique<EnergyPanelState>(path, clock, &board, &hub);
        state->setTimeZone(kBerlin);
        state->setBatteries(codes);
        return *state;
    }
    const EnergyBar& bar(const QDate& date) const {
        const QList<EnergyBar>& bars = state->bars();
        return bars.at(QDate(kToday).addDays(1 - EnergyPanelState::kDays).daysTo(date));
    }
};

} // namespace

class TestEnergyPanelState : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    // One bar a day for the last 30 days, today last; a day without a stored summary is a gap,
    // and a day counts as covered against its own length (today: the hours gone by).
    void thirtyDaysWithGapsAndPartialDays_data() {
        QTest::addColumn<QDate>("date");
        QTest::addColumn<double>("chargedWh");
        QTest::addColumn<int>("coverage");
        QTest::newRow("oldest day shown") << QDate(2025, 3, 2) << 1200.0 << int(Coverage::full);
        QTest::newRow("nothing stored") << QDate(2025, 3, 3) << 0.0 << int(Coverage::none);
        QTest::newRow("six hours of readings") << QDate(2025, 3, 10) << 300.0 << int(Coverage::partial);
        QTest::newRow("whole 23-hour day") << QDate(2025, 3, 30) << 4000.0 << int(Coverage::full);
        QTest::newRow("today, 18 hours of 18") << kToday << 2500.0 << int(Coverage::full);
    }
    void thirtyDaysWithGapsAndPartialDays() {
        QFETCH(QDate, date);
        QFETCH(double, chargedWh);
        QFETCH(int, coverage);
        Bench b;
        b.write(kCode,
                {day(QDate(2025, 3, 1), 9000, 0, 86400), day(QDate(2025, 3, 2), 1200, 900, 86400),
                 day(QDate(2025, 3, 10), 300, 100, 6 * 3600), day(QDate(2025, 3, 30), 4000, 3000, 23 * 3600),
                 day(kToday, 2500, 1000, 18 * 3600 - 120)});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.days().size(), EnergyPanelState::kDays);
        QCOMPARE(s.days().first().day, QDate(2025, 3, 2));
        QCOMPARE(s.days().last().day, kToday);
        QVERIFY(s.bars().last().isToday);
        QVERIFY(s.hasReadings());
        QCOMPARE(s.note(), QString());
        const EnergyBar& bar = b.bar(date);
        QCOMPARE(bar.day.day, date);
        QCOMPARE(bar.day.chargedWh, chargedWh);
        QCOMPARE(int(bar.coverage), coverage);
        QCOMPARE(bar.text, dayText(bar.day));
    }

    // Between two reads of the file, the board's figures for today replace today's bar; figures
    // of another day or another battery change nothing.
    void todaysBarFollowsTheBoard() {
        Bench b;
        b.write(kCode, {day(kToday.addDays(-1), 3000, 2000, 86400), day(kToday, 1000, 500, 18 * 3600)});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.fileReads(), 1);
        QSignalSpy changed(&s, &EnergyPanelState::changed);

        b.board.update({live(kCode, day(kToday, 2500, 700, 18 * 3600))});
        QCOMPARE(changed.size(), 1);
        QCOMPARE(s.bars().last().day.chargedWh, 2500.0);
        QCOMPARE(s.bars().last().text, dayText(day(kToday, 2500, 700, 18 * 3600)));
        QCOMPARE(s.fileReads(), 1);

        b.board.update({live(QStringLiteral("other"), day(kToday, 9000, 0, 3600))});
        b.board.update({live(kCode, day(kToday, 2500, 700, 18 * 3600))}); // the same figures again
        QCOMPARE(changed.size(), 1);

        // The recorder's last day is yesterday (nothing yet since midnight): the file's today
        // stays.
        b.board.update({live(kCode, day(kToday.addDays(-1), 7777, 0, 86400))});
        QCOMPARE(s.bars().last().day.chargedWh, 1000.0);
        QCOMPARE(s.bars().at(EnergyPanelState::kDays - 2).day.chargedWh, 3000.0);
        QCOMPARE(s.fileReads(), 1);
    }

    // The file is read again when a refresh period has gone by or the date has changed, prompted
    // by the board or a reading of the battery shown; a midnight timer is armed for a quiet page.
    void readsTheFileWhenDue() {
        Bench b;
        b.write(kCode, {day(kToday, 1000, 500, 18 * 3600)});
        EnergyPanelState& s = b.open();
        s.setRefreshPeriod(180s);
        QCOMPARE(s.fileReads(), 1);
        QVERIFY(s.midnightTimerDue());
        // At most an hour (a coarse timer may add a few percent), although midnight is six away.
        QVERIFY2(*s.midnightTimerDue() <= 63min, qPrintable(QString::number(s.midnightTimerDue()->count())));

        b.write(kCode, {day(kToday, 1500, 500, 18 * 3600)});
        BatteryReading reading;
        reading.uniqueCode = kCode;
        b.hub.publish({reading});
        QCOMPARE(s.fileReads(), 1); // not due yet
        QCOMPARE(s.bars().last().day.chargedWh, 1000.0);

        b.clock.advanceSecs(200);
        BatteryReading other = reading;
        other.uniqueCode = QStringLiteral("other");
        b.hub.publish({other});
        QCOMPARE(s.fileReads(), 1); // another battery's reading is no reason to look
        b.hub.publish({reading});
        QCOMPARE(s.fileReads(), 2);
        QCOMPARE(s.bars().last().day.chargedWh, 1500.0);

        // Past midnight: the next prompt reads again and the bars move on by a day.
        b.clock.set(QDateTime(kToday.addDays(1), QTime(0, 0, 30), kBerlin));
        b.board.update({live(QStringLiteral("other"), day(kToday, 1, 1, 1))});
        QCOMPARE(s.fileReads(), 3);
        QCOMPARE(s.today(), kToday.addDays(1));
        QCOMPARE(s.bars().last().day.day, kToday.addDays(1));
        QCOMPARE(int(s.bars().last().coverage), int(Coverage::none));
        QCOMPARE(s.bars().at(EnergyPanelState::kDays - 2).day.chargedWh, 1500.0);
    }

    // Equivalent full cycles: every stored day's discharged charge over its capacity (days
    // before the 30 from the file's totals, days without a capacity left out), this month's
    // from its first day even when that lies before the bars, and today's from the board.
    void cyclesSinceTheHistoryBeganAndThisMonth() {
        Bench b;
        b.write(kCode,
                {day(QDate(2025, 1, 15), 0, 14000, 86400, 280), day(QDate(2025, 2, 27), 0, 7000, 86400, 140),
                 day(QDate(2025, 3, 1), 0, 7000, 86400, 140),
                 day(QDate(2025, 3, 20), 0, 3000, 86400, 100, std::nan("")),
                 day(QDate(2025, 3, 25), 0, 14000, 86400, 280)});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.cyclesText(),
                 QStringLiteral("Equivalent full cycles: 3.0 since the history began, 1.5 this month"));
        QCOMPARE(s.monthsText(), QStringLiteral("Earlier months: 0.5 in February, 1.0 in January"));
        b.board.update({live(kCode, day(kToday, 0, 7000, 18 * 3600, 140))});
        QCOMPARE(s.cyclesText(),
                 QStringLiteral("Equivalent full cycles: 3.5 since the history began, 2.0 this month"));
    }

    // The five months before this one, newest first, a month of last year with its year; months
    // further back count in the total only, and a month without readings is left out.
    void cyclesOfEarlierMonths() {
        Bench b;
        b.write(kCode,
                {day(QDate(2024, 9, 30), 0, 28000, 86400, 560), day(QDate(2024, 10, 1), 0, 7000, 86400, 70),
                 day(QDate(2024, 12, 31), 0, 7000, 86400, 210), day(QDate(2025, 2, 3), 0, 7000, 86400, 28)});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.cyclesText(),
                 QStringLiteral("Equivalent full cycles: 3.1 since the history began, 0.0 this month"));
        QCOMPARE(
            s.monthsText(),
            QStringLiteral("Earlier months: 0.1 in February, 0.8 in December 2024, 0.3 in October 2024"));

        // The bank: each month weighted by the batteries' capacities, as the totals are.
        const QString other = QStringLiteral("20231187");
        b.write(other, {day(QDate(2025, 2, 10), 0, 3000, 86400, 140, 140)});
        EnergyPanelState& bank = b.open({kCode, other});
        // February: (0.1 × 280 + 1.0 × 140) / 420 = 0.4.
        QCOMPARE(
            bank.monthsText(),
            QStringLiteral("Earlier months: 0.4 in February, 0.5 in December 2024, 0.2 in October 2024"));
    }

    void noEarlierMonthsWithoutThem() {
        Bench b;
        b.write(kCode, {day(kToday.addDays(-3), 0, 7000, 86400, 140)});
        EnergyPanelState& s = b.open();
        QVERIFY(!s.cyclesText().isEmpty());
        QCOMPARE(s.monthsText(), QString());
    }

    void cyclesWithoutACapacity() {
        Bench b;
        b.write(kCode, {day(kToday.addDays(-2), 500, 3000, 86400, 60, std::nan(""))});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.cyclesText(), QStringLiteral("Equivalent full cycles: not known, no capacity reported"));
    }

    // The weakest cell at the top of charge over the last 30 days, with its trend; a day before
    // them (read for the month's cycles) does not count.
    void cellSentence() {
        Bench b;
        b.write(kCode,
                {topDay(QDate(2025, 3, 1), {0, -40, 20, 20}), topDay(kToday.addDays(-8), {4, -10, 3, 3}),
                 topDay(kToday.addDays(-1), {4, -12, 4, 4})});
        EnergyPanelState& s = b.open();
        QCOMPARE(s.cellText(),
                 QStringLiteral("Cell 2 sits 12 mV below the pack at full charge, 2 mV further each week."));
    }

    // Several batteries: bars summed by day, cycles weighted by capacity, the cells of the
    // battery furthest off named.
    void bankSumsItsBatteries() {
        Bench b;
        const QString other = QStringLiteral("20231187");
        b.write(kCode, {day(kToday.addDays(-1), 1000, 800, 86400, 280, 280),
                        topDay(kToday.addDays(-2), {1, -2, 1})});
        b.write(other,
                {day(kToday.addDays(-1), 2000, 400, 86400, 0, 100), topDay(kToday.addDays(-2), {9, -18, 9})});
        EnergyPanelState& s = b.open({kCode, other});
        const EnergyBar& yesterday = b.bar(kToday.addDays(-1));
        QCOMPARE(yesterday.day.chargedWh, 3000.0);
        QCOMPARE(yesterday.day.dischargedWh, 1200.0);
        QCOMPARE(int(yesterday.coverage), int(Coverage::full));
        // 1 cycle of 280 Ah and none of 100 Ah: 280 / 380 of a cycle.
        QCOMPARE(s.cyclesText(),
                 QStringLiteral("Equivalent full cycles: 0.7 since the history began, 0.7 this month"));
        QCOMPARE(s.cellText(),
                 QStringLiteral("Battery 20231187: Cell 2 sits 18 mV below the pack at full charge."));
    }

    // The page's battery or its bank: the bank offered only with more than one battery, each
    // switch one read of the file, and changed() when only the offer changes.
    void choiceBetweenBatteryAndBank() {
        Bench b;
        const QString other = QStringLiteral("20231187");
        b.write(kCode, {day(kToday.addDays(-1), 1000, 800, 86400)});
        b.write(other, {day(kToday.addDays(-1), 2000, 400, 86400)});
        b.state = std::make_unique<EnergyPanelState>(b.path, b.clock, &b.board, &b.hub);
        b.state->setTimeZone(kBerlin);
        EnergyPanelState& s = *b.state;
        QSignalSpy changed(&s, &EnergyPanelState::changed);

        s.setChoice(kCode, {kCode});
        QVERIFY(!s.bankOffered());
        QVERIFY(!s.showsBank());
        QCOMPARE(s.batteries(), QStringList{kCode});
        QCOMPARE(s.fileReads(), 1);

        // Only the offer changes: no read, but the view must learn of it.
        changed.clear();
        s.setChoice(kCode, {kCode, other});
        QVERIFY(s.bankOffered());
        QVERIFY(!s.showsBank());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(s.fileReads(), 1);

        s.setWholeBank(true);
        QVERIFY(s.showsBank());
        QCOMPARE(s.batteries(), (QStringList{kCode, other}));
        QCOMPARE(s.fileReads(), 2);
        QCOMPARE(b.bar(kToday.addDays(-1)).day.chargedWh, 3000.0);
        s.setWholeBank(true);
        QCOMPARE(s.fileReads(), 2);

        // The bank shrinks to the battery alone: the battery is shown, the choice kept for later.
        s.setChoice(kCode, {kCode});
        QVERIFY(!s.showsBank());
        QCOMPARE(s.batteries(), QStringList{kCode});
        QCOMPARE(b.bar(kToday.addDays(-1)).day.chargedWh, 1000.0);
        QCOMPARE(s.fileReads(), 3);
        s.setChoice(kCode, {kCode, other});
        QVERIFY(s.showsBank());
        QCOMPARE(s.fileReads(), 4);

        s.setWholeBank(false);
        QCOMPARE(s.batteries(), QStringList{kCode});
        QCOMPARE(b.bar(kToday.addDays(-1)).day.chargedWh, 1000.0);
        QCOMPARE(s.fileReads(), 5);
    }

    // What stands instead of the chart.
    void notes_data() {
        QTest::addColumn<QString>("setUp");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("cycles");
        QTest::newRow("history off") << "off"
                                     << "The history is off, so no energy is recorded." << false;
        QTest::newRow("no file yet") << "missing"
                                     << "No energy recorded yet: the chart fills in as the history records."
                                     << false;
        QTest::newRow("only older days") << "old"
                                         << "No readings in the last 30 days." << true;
        QTest::newRow("damaged file") << "damaged"
                                      << "The history cannot be read: " << false;
    }
    void notes() {
        QFETCH(QString, setUp);
        QFETCH(QString, note);
        QFETCH(bool, cycles);
        Bench b;
        if (setUp == QLatin1String("old")) {
            b.write(kCode, {day(kToday.addDays(-90), 500, 7000, 86400, 140)});
        } else if (setUp == QLatin1String("damaged")) {
            QFile f(b.path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(8192, 'x'));
        }
        if (setUp == QLatin1String("off")) {
            b.state = std::make_unique<EnergyPanelState>(QString(), b.clock, &b.board, &b.hub);
            b.state->setBatteries({kCode});
        } else {
            b.open();
        }
        const EnergyPanelState& s = *b.state;
        QVERIFY2(s.note().startsWith(note), qPrintable(s.note()));
        QVERIFY(!s.hasReadings());
        QCOMPARE(!s.cyclesText().isEmpty(), cycles);
        if (setUp == QLatin1String("missing"))
            QVERIFY(!QFile::exists(b.path)); // looking never creates the file
        if (setUp == QLatin1String("off"))
            QVERIFY(s.bars().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestEnergyPanelState)
#include "test_energy_panel_state.moc"
