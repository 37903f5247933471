/*
 * These tests fill a dashboard card with prepared content and check what its title, estimate,
 * figure rows, gauge, status dot and power strip then show. Two content builders supply a
 * connected and a disconnected battery, and setContent is the one way in. Further tests cover cut
 * texts, avoidance of needless layout work, activation by mouse and keys, accessible texts and
 * stale figures. Each test creates its own clock before the card that uses it, so the clock is
 * destroyed last.
 */
#include "ui/dashboard/battery_card.h"
#include "ui/dashboard/connection_status_indicator.h"
#include "ui/widgets/animation_clock.h"
#include "ui/widgets/dashboard_colors.h"
#include "ui/widgets/figure_rows.h"
#include "ui/widgets/power_flow_indicator.h"
#include "ui/widgets/soc_gauge.h"

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

namespace {

// The figures agree with each other: 53.2 V times 20 A is 1064 W, and 1064 W at 230 V is about
// 4.63 A. The rows hold finished text, while current and power repeat the values as numbers. The
// age and stale members keep their defaults.
BatteryCardContent connectedContent() {
    return {.title = "Garage Rack",
            .status = DotStatus::online,
            .connected = true,
            .soc = 55,
            .estimate = "Full in 2h 10m\n(at 20.00 A)",
            .rows = {{"Voltage", "53.2V"}, {"Current", "20A"}, {"Power", "1064W"}, {"Grid (230V)", "4.63A"}},
            .current = 20,
            .power = 1064};
}

// The state of charge is still given although the battery is not connected, because the gauge
// keeps showing it in grey. Current and power are left at their defaults.
BatteryCardContent disconnectedContent() {
    return {.title = "Battery 2",
            .status = DotStatus::appOffline,
            .connected = false,
            .soc = 42,
            .estimate = "Not Connected",
            .rows = {{"Voltage", "--"}, {"Current", "--"}, {"Power", "--"}, {"Grid", "--"}}};
}

// A missing label gives a text that names it, so the comparison fails with a readable message
// instead of a null pointer being used.
QString labelText(const QWidget& card, const QString& name) {
    auto* label = card.findChild<QLabel*>(name);
    return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
}

} // namespace

class TestBatteryCard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void showsContent();
    void notConnectedView();
    void updatesOnlyWhatChanged();
    void clickAnywhereEmitsClicked();
    void keysActivate_data();
    void keysActivate();
    void accessibleByTitle();
    void dataAgeAndStaleFigures();
};

void TestBatteryCard::showsContent() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    card.setContent(connectedContent());
    QCOMPARE(card.height(), 380);
    QCOMPARE(labelText(card, "cardTitle"), QStringLiteral("Garage Rack"));
    QCOMPARE(labelText(card, "estimate"), QStringLiteral("Full in 2h 10m\n(at 20.00 A)"));
    const QStringList labels{"Voltage", "Current", "Power", "Grid (230V)"};
    const QStringList values{"53.2V", "20A", "1064W", "4.63A"};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(card.rows()->label(i), labels[i]);
        QCOMPARE(card.rows()->value(i), values[i]);
    }
    QCOMPARE(card.statusDot()->status(), DotStatus::online);
    QCOMPARE(card.gauge()->band(), dashboard::SocBand::lightGreen);
    QCOMPARE(card.gauge()->labelText(), QStringLiteral("55%"));
    QCOMPARE(card.powerFlow()->periodMs(), 3000);
    QVERIFY(card.powerFlow()->isAnimating());
    QCOMPARE(card.powerFlow()->current(), 20.0);

    // A long title is cut with an ellipsis but keeps its full text.
    BatteryCardContent longTitle = connectedContent();
    longTitle.title = QString(80, QLatin1Char('W'));
    // The card is made narrow and then really shown, because the widths compared below are
    // meaningful only after a layout.
    card.resize(300, card.height());
    card.setContent(longTitle);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QCOMPARE(labelText(card, "cardTitle"), longTitle.title);
    auto* title = card.findChild<QLabel*>("cardTitle");
    // The label still returns the whole title, so the cut can only be seen from its width being
    // smaller than the full text needs.
    QVERIFY(title->width() < title->fontMetrics().horizontalAdvance(longTitle.title));
    // So is a figure too wide for its column, and a label: each in its own column.
    BatteryCardContent longRow = longTitle;
    longRow.rows[1] = {QStringLiteral("Current of the whole bank"), QString(40, QLatin1Char('8'))};
    card.setContent(longRow);
    FigureRows* rows = card.rows();
    // The row keeps two texts apart: value returns the full 40 digits, shownValue what fits in the
    // column, ending in the ellipsis character U+2026.
    QCOMPARE(rows->value(1), longRow.rows[1].value);
    QVERIFY(rows->shownValue(1).endsWith(QChar(0x2026)));
    QVERIFY(rows->shownValue(1).size() < longRow.rows[1].value.size());
    QVERIFY(rows->labelRect(1).right() < rows->valueRect(1).left());
    // Cutting works row by row, so a short figure next to the long one is shown in full.
    QCOMPARE(rows->shownValue(0), longRow.rows[0].value);
    // The dot stays at the right end of the title row.
    QVERIFY(card.statusDot()->geometry().right() > card.width() - 40);
}

void TestBatteryCard::notConnectedView() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    // The connected content goes in first, so the disconnected view has to undo every part of it
    // and cannot pass on the initial state of a new card.
    card.setContent(connectedContent());
    card.setContent(disconnectedContent());
    QCOMPARE(labelText(card, "estimate"), QStringLiteral("Not Connected"));
    // This pointer is used again after the next setContent, so the label has to be updated in
    // place and not replaced.
    auto* estimate = card.findChild<QLabel*>("estimate");
    QCOMPARE(estimate->palette().color(QPalette::WindowText), QColor::fromRgba(dashboardColors::kRed));
    QCOMPARE(card.rows()->label(3), QStringLiteral("Grid"));
    QCOMPARE(card.rows()->value(0), QStringLiteral("--"));
    // The missing connection decides the band: a charge of 42 stays readable as a label, but the
    // gauge is grey.
    QCOMPARE(card.gauge()->band(), dashboard::SocBand::grey);
    QCOMPARE(card.gauge()->labelText(), QStringLiteral("42%"));
    QCOMPARE(card.statusDot()->status(), DotStatus::appOffline);
    QVERIFY(!card.powerFlow()->hasData());
    QVERIFY(!card.powerFlow()->isAnimating());

    // Back online: the estimate returns to the text colour.
    card.setContent(connectedContent());
    QCOMPARE(estimate->palette().color(QPalette::WindowText), card.palette().color(QPalette::WindowText));

    // A fresh card shows the not-connected view before any content arrives.
    BatteryCard fresh(nullptr, &clock);
    QCOMPARE(labelText(fresh, "estimate"), QStringLiteral("Not Connected"));
    QCOMPARE(fresh.gauge()->band(), dashboard::SocBand::grey);
}

void TestBatteryCard::updatesOnlyWhatChanged() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    card.resize(400, 380);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    card.setContent(connectedContent());
    // This delivers the layout requests caused by the first content before counting starts.
    QCoreApplication::processEvents();

    // The same texts again: no label is touched, so nothing asks for a new layout.
    FigureRows* rows = card.rows();
    int layoutRequests = 0;
    // Changed label texts make Qt post a LayoutRequest to the parent, so counting these events
    // reveals updates that were not needed. Returning false lets every event continue to the card.
    struct Counter : QObject {
        int* n;
        explicit Counter(int* c) : n(c) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::LayoutRequest)
                ++*n;
            return false;
        }
    } counter(&layoutRequests);
    card.installEventFilter(&counter);
    const qint64 before = rows->value(2).size();
    card.setContent(connectedContent());
    // Layout requests are posted, not sent directly. Without this call they would still be queued
    // and the count would be 0 whatever setContent did.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(layoutRequests, 0);
    QCOMPARE(rows->value(2).size(), before);

    // One changed figure changes one label.
    BatteryCardContent next = connectedContent();
    // Index 2 is the power row. The change must show both in the row and in the content the card
    // returns.
    next.rows[2].value = QStringLiteral("1100W");
    card.setContent(next);
    QCOMPARE(rows->value(2), QStringLiteral("1100W"));
    QCOMPARE(card.content().rows[2].value, QStringLiteral("1100W"));
}

void TestBatteryCard::clickAnywhereEmitsClicked() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    card.setContent(connectedContent());
    card.resize(400, 380);
    card.show();
    QVERIFY(QTest::qWaitForWindowExposed(&card));
    QSignalSpy spy(&card, &BatteryCard::clicked);
    QCOMPARE(card.cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(200, 20));
    QCOMPARE(spy.count(), 1);
    // On the gauge, the strip and a label: the children pass the click to the card.
    QTest::mouseClick(card.gauge(), Qt::LeftButton);
    // Each of the three clicks on a child must add exactly one signal, which takes the count from
    // 1 to 4. A child that accepted the click itself would leave it short.
    QTest::mouseClick(card.powerFlow(), Qt::LeftButton);
    QTest::mouseClick(card.rows(), Qt::LeftButton, {}, card.rows()->valueRect(1).center());
    QCOMPARE(spy.count(), 4);
    // Another button does nothing.
    QTest::mouseClick(&card, Qt::RightButton);
    QCOMPARE(spy.count(), 4);
}

void TestBatteryCard::keysActivate_data() {
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("clicks");
    // Return and the Enter key of the number pad are separate key codes in Qt, so both need a row.
    // The letter A shows that other keys do not activate the card.
    QTest::newRow("Return") << Qt::Key_Return << 1;
    QTest::newRow("Enter") << Qt::Key_Enter << 1;
    QTest::newRow("Space") << Qt::Key_Space << 1;
    QTest::newRow("A") << Qt::Key_A << 0;
}

void TestBatteryCard::keysActivate() {
    QFETCH(Qt::Key, key);
    QFETCH(int, clicks);
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    // Strong focus lets the card be reached with Tab as well as by clicking, without which the
    // keys would be of no use.
    QCOMPARE(card.focusPolicy(), Qt::StrongFocus);
    QSignalSpy spy(&card, &BatteryCard::clicked);
    QTest::keyClick(&card, key);
    QCOMPARE(spy.count(), clicks);
}

void TestBatteryCard::accessibleByTitle() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    card.setContent(connectedContent());
    // The interface is fetched once and queried again after the content changes, so name and
    // description have to follow the current content.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&card);
    QVERIFY(iface);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Garage Rack"));
    const QString description = iface->text(QAccessible::Description);
    QVERIFY2(description.contains(QStringLiteral("Online")), qPrintable(description));
    QVERIFY2(description.contains(QStringLiteral("State of charge 55%")), qPrintable(description));
    QVERIFY2(description.contains(QStringLiteral("Voltage: 53.2V")), qPrintable(description));

    card.setContent(disconnectedContent());
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Battery 2"));
    QVERIFY(iface->text(QAccessible::Description).contains(QStringLiteral("Not Connected")));
    // The dot has an accessible name of its own, which differs from the estimate text in its
    // lower-case c.
    QCOMPARE(QAccessible::queryAccessibleInterface(card.statusDot())->text(QAccessible::Name),
             QStringLiteral("Not connected"));
}

// The card is a widget, so a full QApplication is needed here.
QTEST_MAIN(TestBatteryCard)
#include "test_battery_card.moc"

// The age of the figures under them; stale figures are greyed with the time of the last reading.
void TestBatteryCard::dataAgeAndStaleFigures() {
    AnimationClock clock;
    BatteryCard card(nullptr, &clock);
    // The content stays connected and online throughout. Only the stale flag changes the look,
    // which keeps this case apart from the disconnected view.
    BatteryCardContent content = connectedContent();
    content.age = "8 s ago";
    card.setContent(content);
    card.show();
    QCOMPARE(labelText(card, "dataAge"), QStringLiteral("8 s ago"));
    QVERIFY(card.rows()->isEnabled());
    QVERIFY(card.accessibleDescription().endsWith("8 s ago"));
    content.age = "Last reading 14:03:12";
    content.stale = true;
    card.setContent(content);
    QCOMPARE(labelText(card, "dataAge"), QStringLiteral("Last reading 14:03:12"));
    // Disabling the rows is how the figures turn grey, and the gauge goes grey with them although
    // the charge is still 55.
    QVERIFY(!card.rows()->isEnabled());
    QCOMPARE(card.gauge()->band(), dashboard::SocBand::grey);
    // With this variable set, the stale card is also saved as an image. Otherwise the block is
    // skipped and the checks are the same.
    const QString out = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
    if (!out.isEmpty()) {
        QDir().mkpath(out);
        QVERIFY(card.grab().save(out + "/card-stale.png"));
    }
    // A new reading has to lift the stale look again, so the card must enable its rows as well as
    // disable them.
    content.age = "0 s ago";
    content.stale = false;
    card.setContent(content);
    QVERIFY(card.rows()->isEnabled());
}
