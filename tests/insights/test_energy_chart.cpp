// The energy bar chart as a user and a screen reader meet it: the day under the mouse and its tool
// tip, the keyboard's highlighted day, one accessible child per day, and what it paints.
#include "ui/app/theme.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/energy_chart.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QTest>
#include <QToolTip>

using namespace insights;

namespace {

const QDate kFirst(2025, 3, 2);

// 30 days from kFirst: charged and discharged energy growing with the day, a gap every 7th day
// (index 3, 10, 17, 24), day 12 covered in part, day 20 with readings but no energy.
QList<EnergyBar> sampleBars() {
    QList<EnergyBar> bars;
    for (int i = 0; i < 30; ++i) {
        DaySummary d;
        d.day = kFirst.addDays(i);
        Coverage coverage = Coverage::full;
        if (i % 7 == 3) {
            coverage = Coverage::none;
        } else if (i == 20) {
            d.coveredSeconds = 86400;
        } else {
            d.chargedWh = 800 + 150 * i;
            d.dischargedWh = 600 + 100 * i;
            d.coveredSeconds = i == 12 ? 6 * 3600 : 86400;
            coverage = i == 12 ? Coverage::partial : Coverage::full;
        }
        bars.append({d, coverage, i == 29, dayText(d)});
    }
    return bars;
}

bool near(QRgb a, QRgb b, int tolerance = 12) {
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// Pixels down the middle of a day's column near `color`.
int countNear(const QImage& image, const QRect& column, QRgb color) {
    int n = 0;
    for (int y = column.top(); y <= column.bottom(); ++y)
        n += near(image.pixel(column.center().x(), y), color) ? 1 : 0;
    return n;
}

} // namespace

class TestEnergyChart : public QObject {
    Q_OBJECT

    std::unique_ptr<EnergyChart> chart;

private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom)); }

    void init() {
        QApplication::setPalette(appTheme::palette(false));
        chart = std::make_unique<EnergyChart>();
        chart->resize(600, 240);
        chart->setBars(sampleBars());
        chart->show();
        QVERIFY(QTest::qWaitForWindowExposed(chart.get()));
    }
    void cleanup() { chart.reset(); }

    // The day under the mouse is highlighted and its text shown as the tool tip; outside the
    // bars nothing is.
    void hoverShowsTheDayUnderTheMouse_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("oldest") << 0;
        QTest::newRow("a gap") << 10;
        QTest::newRow("partly covered") << 12;
        QTest::newRow("today") << 29;
    }
    void hoverShowsTheDayUnderTheMouse() {
        QFETCH(int, index);
        const QRect column = chart->dayRect(index);
        // Near the column's edges as well as its middle.
        for (const QPoint at : {column.center(), QPoint(column.left() + 1, column.bottom() - 2),
                                QPoint(column.right() - 1, column.top() + 2)}) {
            QTest::mouseMove(chart.get(), at);
            QCOMPARE(chart->hoveredDay(), index);
            QCOMPARE(chart->shownText(), chart->bars().at(index).text);
        }
        QCOMPARE(QToolTip::text(), chart->bars().at(index).text);
        QTest::mouseMove(chart.get(), QPoint(2, column.center().y())); // over the scale
        QCOMPARE(chart->hoveredDay(), -1);
        QCOMPARE(chart->shownText(), QString());
    }

    // The texts are the days' own: a gap says so, a partly covered day how much is covered.
    void dayTexts() {
        const QList<EnergyBar>& bars = chart->bars();
        QCOMPARE(EnergyChart::oneLine(bars.at(0)),
                 QStringLiteral("Sunday, 2 March 2025; Charged 0.80 kWh; Discharged 0.60 kWh"));
        QCOMPARE(EnergyChart::oneLine(bars.at(3)), QStringLiteral("Wednesday, 5 March 2025; No readings"));
        QVERIFY(bars.at(12).text.endsWith(QStringLiteral("Readings cover 6 h 00 min of the day")));
    }

    // With focus the keyboard starts on today and moves one day at a time, Home and End to the
    // ends, never past them; the tool tip follows.
    void keyboardMovesTheHighlightedDay() {
        chart->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(chart.get()));
        chart->setFocus(Qt::TabFocusReason);
        QVERIFY(chart->hasFocus());
        QCOMPARE(chart->currentDay(), 29);
        const struct {
            Qt::Key key;
            int times;
            int expected;
        } steps[] = {{Qt::Key_Left, 3, 26}, {Qt::Key_Right, 1, 27}, {Qt::Key_Home, 1, 0},
                     {Qt::Key_Left, 2, 0},  {Qt::Key_End, 1, 29},   {Qt::Key_Right, 4, 29},
                     {Qt::Key_Left, 1, 28}};
        for (const auto& step : steps) {
            for (int i = 0; i < step.times; ++i)
                QTest::keyClick(chart.get(), step.key);
            QCOMPARE(chart->currentDay(), step.expected);
        }
        QCOMPARE(chart->shownText(), chart->bars().at(28).text);
        QDir().mkpath(QStringLiteral(ZELVION_SCREENSHOT_DIR));
        QVERIFY(chart->grab().save(QStringLiteral(ZELVION_SCREENSHOT_DIR "/energy-chart-focus.png")));
        // The accessible focus is the highlighted day.
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chart.get());
        QAccessibleInterface* focused = iface->focusChild();
        QVERIFY(focused);
        QCOMPARE(iface->indexOfChild(focused), 28);
        QVERIFY(focused->state().focused);
        QVERIFY(!iface->child(27)->state().focused);
    }

    // A screen reader finds the chart by its name and one child per day, each with the day's
    // figures on one line, where the day is drawn.
    void accessibleDays() {
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chart.get());
        QVERIFY(iface);
        QCOMPARE(iface->role(), QAccessible::Chart);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Energy over the last 30 days"));
        QCOMPARE(iface->childCount(), 30);
        for (int i = 0; i < 30; ++i) {
            QAccessibleInterface* day = iface->child(i);
            QVERIFY(day);
            QCOMPARE(day->text(QAccessible::Name), EnergyChart::oneLine(chart->bars().at(i)));
            QCOMPARE(day->text(QAccessible::Description), chart->bars().at(i).text);
            QCOMPARE(day->parent(), iface);
            QCOMPARE(iface->indexOfChild(day), i);
            const QRect global(chart->mapToGlobal(chart->dayRect(i).topLeft()), chart->dayRect(i).size());
            QCOMPARE(day->rect(), global);
            QCOMPARE(iface->childAt(global.center().x(), global.center().y()), day);
        }
        QCOMPARE(iface->child(30), nullptr);
        // Fewer days: fewer children, and the texts follow.
        QList<EnergyBar> fewer = sampleBars().mid(20);
        chart->setBars(fewer);
        QCOMPARE(iface->childCount(), 10);
        QCOMPARE(iface->child(0)->text(QAccessible::Name), EnergyChart::oneLine(fewer.at(0)));
    }

    // Charged bars above the line in green, discharged below in orange, lighter where the day is
    // covered in part, nothing coloured where there are no readings; light and dark theme.
    void paintsTheDays_data() {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void paintsTheDays() {
        QFETCH(bool, dark);
        QApplication::setPalette(appTheme::palette(dark));
        QTest::qWait(20);
        const QImage image = chart->grab().toImage();
        const QString dir = QStringLiteral(ZELVION_SCREENSHOT_DIR);
        QDir().mkpath(dir);
        QVERIFY(image.save(dir + (dark ? QStringLiteral("/energy-chart-dark.png")
                                       : QStringLiteral("/energy-chart-light.png"))));
        const QRgb green = dashboardColors::kGreen;
        const QRgb orange = dashboardColors::kOrange;
        const auto columnX = [&](int i) { return chart->dayRect(i); };
        // The largest day (28) fills most of the plot; an early day less but still some.
        for (const int i : {0, 5, 28}) {
            QVERIFY2(countNear(image, columnX(i), green) > 2, qPrintable(QString::number(i)));
            QVERIFY2(countNear(image, columnX(i), orange) > 2, qPrintable(QString::number(i)));
        }
        QVERIFY(countNear(image, columnX(28), green) > countNear(image, columnX(5), green));
        for (const int gap : {3, 10, 17, 24}) {
            QCOMPARE(countNear(image, columnX(gap), green), 0);
            QCOMPARE(countNear(image, columnX(gap), orange), 0);
        }
        QCOMPARE(countNear(image, columnX(20), green), 0); // readings, but no energy
        // The partly covered day: a lighter fill inside a green outline.
        const QRgb light =
            dashboardColors::mix(chart->palette().color(QPalette::Window), QColor::fromRgba(green), 0.38)
                .rgb();
        QVERIFY(countNear(image, columnX(12), green) <= 2);
        QVERIFY(countNear(image, columnX(12), light) > 5);
        QCOMPARE(countNear(image, columnX(11), light), 0);
    }
};

QTEST_MAIN(TestEnergyChart)
#include "test_energy_chart.moc"
