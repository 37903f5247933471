// The automation screen as the user sees it: the form, a rule saved, edited, switched and
// deleted through the widgets, accessible names, and its pictures in both themes.
#include "core/app/preference_keys.h"
#include "core/notifications/notification_automation_state.h"
#include "support/battery_configs.h"
#include "support/json_text.h"
#include "support/recording_facility.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "ui/app/theme.h"
#include "ui/app/window_prompts.h"
#include "ui/notifications/choice_card.h"
#include "ui/notifications/notification_automation_page.h"
#include "ui/notifications/rule_card.h"

#include <QApplication>
#include <QComboBox>
#include <QCoro/QCoroTask>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Finds a descendant by object name and type, which ties these tests to the names the page gives
// its widgets. It yields null when nothing matches, and callers use the result at once, so
// renaming a widget breaks the tests that look it up.
template <typename T> T* child(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1String(name));
}

// Hidden cards are still children of the page, so they are filtered out. isVisibleTo() asks about
// visibility relative to the page, so a card scrolled out of view still counts.
QList<RuleCard*> visibleCards(QWidget* page) {
    QList<RuleCard*> cards;
    for (RuleCard* c : page->findChildren<RuleCard*>())
        if (c->isVisibleTo(page))
            cards << c;
    return cards;
}

// Brings the page to rest without running an event loop. Deferred deletions are requested by type
// because a plain sendPostedEvents() can leave them pending. Laying out one widget may post a
// request to its parent, hence several passes for nested layouts.
void settle() {
    QCoreApplication::sendPostedEvents(); // cards added to a shown list show on a queued call
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (int pass = 0; pass < 4; ++pass)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

} // namespace

class TestAutomationPage : public QObject {
    Q_OBJECT
    std::unique_ptr<SimWorld> world;
    // One object serves all tests; init() replaces it, so message counts start from zero in each.
    RecordingPrompts prompts;

    // Builds a fresh world with a recording facility in place of the default one. Both the kind
    // and the facility are set before start(), and the batteries are stored before the
    // notifications are initialised.
    void startWorld(FacilityKind kind = FacilityKind::desktopService) {
        world = std::make_unique<SimWorld>();
        auto facility = std::make_unique<RecordingFacility>();
        facility->kindToReport = kind;
        world->rules.reset();
        world->facility = std::move(facility);
        QVERIFY(world->start());
        // Rules refer to batteries by these codes, while the cards show the names: a rule for
        // 10458 is titled with "House bank".
        world->storeBatteries({savedBattery(QStringLiteral("10458"), QStringLiteral("House bank")),
                               savedBattery(QStringLiteral("20231187"), QStringLiteral("Cabin"))});
        // Blocks until the asynchronous initialisation is done, so that pages are created on a
        // ready service.
        QCoro::waitFor(world->env->notifications().init());
    }

    // Does nothing unless the directory variable is set. The page is settled before the grab, so
    // pending layout work is not caught half done, and the file suffix selects the image format.
    static void shoot(QWidget& w, const QString& name) {
        const QString dir = qEnvironmentVariable("ZELVION_SCREENSHOT_DIR");
        if (dir.isEmpty())
            return;
        QDir().mkpath(dir);
        settle();
        QVERIFY(w.grab().save(dir + QLatin1Char('/') + name));
    }

private Q_SLOTS:
    // The palette belongs to the application and screenshots() ends on the dark one, so the light
    // one is restored before each test.
    void init() {
        prompts = RecordingPrompts();
        QApplication::setPalette(appTheme::palette(false));
    }
    // Pages are local to the test functions and already gone by now, so the world outlives them.
    // After a skipped test the pointer is null and this has no effect.
    void cleanup() { world.reset(); }

    void aRuleIsSavedEditedSwitchedAndDeleted() {
        startWorld();
        NotificationAutomationPage page(world->services(), prompts);
        page.resize(520, 1000);
        page.show();
        QCOMPARE(child<QLabel>(&page, "NoRulesNote")->text(), QStringLiteral("No rules saved."));
        QCOMPARE(child<QPushButton>(&page, "SaveRuleButton")->text(), QStringLiteral("Save Rule"));
        QVERIFY(!child<QPushButton>(&page, "CancelEditingButton")->isVisible());

        // A letter typed into the value field is dropped; the range hint follows the sensor.
        auto* value = child<QLineEdit>(&page, "ValueField");
        QTest::keyClicks(value, QStringLiteral("1x8"));
        QCOMPARE(value->text(), QStringLiteral("18"));
        QCOMPARE(child<QLabel>(&page, "RangeHint")->text(),
                 QStringLiteral("Allowed sensor values: 0.0 – 100.0 (whole number only)"));
        auto* sensors = child<QComboBox>(&page, "SensorBox");
        // Looked up by the stored key rather than by the visible text.
        const int current = sensors->findData(QStringLiteral("current"));
        sensors->setCurrentIndex(current);
        // setCurrentIndex() does not emit activated(), which Qt reserves for a choice made by the
        // user, so the test emits it to act as one.
        Q_EMIT sensors->activated(current);
        QVERIFY(!child<QLabel>(&page, "RangeHint")->isVisible());
        QCOMPARE(child<QLabel>(&page, "ValueLabel")->text(), QStringLiteral("Sensor value for Current"));
        // Above the range of State Of Charge: refused with a message under the field.
        const int charge = sensors->findData(QStringLiteral("state_of_charge"));
        sensors->setCurrentIndex(charge);
        Q_EMIT sensors->activated(charge);
        value->clear();
        QTest::keyClicks(value, QStringLiteral("120"));
        QTest::mouseClick(child<QPushButton>(&page, "SaveRuleButton"), Qt::LeftButton);
        QVERIFY(child<QLabel>(&page, "ValueError")->isVisible());
        QCOMPARE(child<QLabel>(&page, "ValueError")->text(),
                 QStringLiteral("State Of Charge takes values from 0.0 to 100.0."));
        // The refused save must leave the stored rules untouched, not just show its message.
        QVERIFY(world->prefs().value(prefKeys::notificationRules).isEmpty());

        value->clear();
        QTest::keyClicks(value, QStringLiteral("20"));
        // Only the recurrence, value and message are set here; the battery and trigger keep their
        // defaults, which the card title below shows as "Discharging • House bank".
        QTest::mouseClick(child<ChoiceCard>(&page, "DailyChoice"), Qt::LeftButton);
        QTest::keyClicks(child<QPlainTextEdit>(&page, "MessageField"), QStringLiteral("Switch to grid"));
        QTest::mouseClick(child<QPushButton>(&page, "SaveRuleButton"), Qt::LeftButton);
        // The count is 1 after two clicks on Save: the refused attempt reported its error under
        // the field and not through a prompt.
        QCOMPARE(prompts.messages.size(), 1);
        QCOMPARE(prompts.messages.at(0).text, QStringLiteral("Rule saved."));
        // The new card becomes visible on a queued call, so counting without this step could miss
        // it.
        settle();
        QCOMPARE(visibleCards(&page).size(), 1);
        RuleCard* card = visibleCards(&page).at(0);
        QCOMPARE(child<QLabel>(card, "RuleTitle")->text(), QStringLiteral("Discharging • House bank"));
        // The typed "20" comes back as "20.0", both here and in the field when the rule is edited.
        QCOMPARE(child<QLabel>(card, "RuleSensor")->text(), QStringLiteral("State Of Charge: 20.0"));
        QCOMPARE(child<QLabel>(card, "RuleMessage")->text(), QStringLiteral("Switch to grid"));
        QCOMPARE(child<QLabel>(card, "RuleRecurrence")->text(), QStringLiteral("Recurrence: Daily"));
        QVERIFY(value->text().isEmpty()); // the form was reset
        QVERIFY(child<QPlainTextEdit>(&page, "MessageField")->toPlainText().isEmpty());

        // Edit loads the form; Cancel Editing restores the defaults.
        QTest::mouseClick(child<QToolButton>(card, "RuleEditButton"), Qt::LeftButton);
        QCOMPARE(child<QPushButton>(&page, "SaveRuleButton")->text(), QStringLiteral("Update Rule"));
        QVERIFY(child<QPushButton>(&page, "CancelEditingButton")->isVisible());
        QCOMPARE(value->text(), QStringLiteral("20.0"));
        QVERIFY(child<ChoiceCard>(&page, "DailyChoice")->isChecked());
        // Cancelling has to undo everything Edit loaded: the button text, the recurrence, which
        // falls back from Daily to Always, and the value.
        QTest::mouseClick(child<QPushButton>(&page, "CancelEditingButton"), Qt::LeftButton);
        QCOMPARE(child<QPushButton>(&page, "SaveRuleButton")->text(), QStringLiteral("Save Rule"));
        QVERIFY(child<ChoiceCard>(&page, "AlwaysChoice")->isChecked());
        QVERIFY(value->text().isEmpty());

        // The switch stores the rule inactive; delete removes it.
        QTest::mouseClick(child<QAbstractButton>(card, "RuleActiveSwitch"), Qt::LeftButton);
        QVERIFY(
            world->prefs().value(prefKeys::notificationRules).contains(QStringLiteral("\"isActive\":false")));
        // Storing the change may rebuild the cards, so the list is settled and the card looked up
        // again instead of using the old pointer.
        settle();
        card = visibleCards(&page).at(0);
        QTest::mouseClick(child<QToolButton>(card, "RuleDeleteButton"), Qt::LeftButton);
        // Deletion may finish later, so the test waits. The count goes from 1 to 2, which also
        // shows that editing, cancelling and switching gave no message.
        QTRY_COMPARE(prompts.messages.size(), 2);
        QCOMPARE(prompts.messages.at(1).text, QStringLiteral("Rule deleted."));
        settle();
        QVERIFY(visibleCards(&page).isEmpty());
        // Deleting the last rule leaves an empty list under the key.
        QCOMPARE(world->prefs().value(prefKeys::notificationRules), QStringLiteral("[]"));
    }

    void everyControlHasAnAccessibleName() {
        startWorld();
        // The rule is written straight to the preferences before the page exists, so that a card
        // with its own buttons is among the controls checked.
        world->prefs().setValue(
            prefKeys::notificationRules,
            QString::fromUtf8(J("[{'batteryUniqueCode':'10458','sensorType':'Current'}]")));
        NotificationAutomationPage page(world->services(), prompts);
        page.show();
        settle();
        // Offenders are collected rather than failing on the first, so one run names them all.
        QStringList unnamed;
        for (QWidget* w : page.findChildren<QWidget*>()) {
            const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                                 qobject_cast<QComboBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                                 qobject_cast<RuleCard*>(w);
            // A tooltip is accepted in place of an accessible name, and hidden controls are passed
            // over.
            if (control && w->isVisibleTo(&page) && w->accessibleName().isEmpty() && w->toolTip().isEmpty())
                unnamed << (w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                      : w->objectName());
        }
        unnamed.removeAll(QStringLiteral("qt_scrollarea_hcontainer"));
        unnamed.removeAll(QStringLiteral("qt_scrollarea_vcontainer"));
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QStringLiteral(", "))));
    }

    // Writes the automation screen's pictures when ZELVION_SCREENSHOT_DIR is set.
    void screenshots() {
        if (qEnvironmentVariableIsEmpty("ZELVION_SCREENSHOT_DIR"))
            QSKIP("set ZELVION_SCREENSHOT_DIR to write screenshots");
        startWorld();
        // The three rules differ in trigger, sensor and recurrence; the last is inactive and has
        // no message, so the pictures cover those card forms as well.
        const QByteArray rules = J("[{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'State Of "
                                   "Charge','thresholdValue':20,"
                                   "'customMessage':'Switch the house to grid','recurrence':0},"
                                   "{'batteryUniqueCode':'20231187','stateTrigger':0,'sensorType':'Cell "
                                   "Voltage 7','thresholdValue':3.6,"
                                   "'customMessage':'Top cell high','recurrence':1},"
                                   "{'batteryUniqueCode':'10458','stateTrigger':1,'sensorType':'state_of_"
                                   "charge','thresholdValue':10,"
                                   "'recurrence':2,'isActive':false}]");
        // Two themes with three shots each give six files, for example
        // "notifications-empty-light.png".
        for (bool dark : {false, true}) {
            QApplication::setPalette(appTheme::palette(dark));
            const QString suffix = dark ? QStringLiteral("-dark.png") : QStringLiteral("-light.png");
            for (const char* shot : {"empty", "rules", "editing"}) {
                const QString name = QString::fromLatin1(shot);
                // All shots share one world and the editing shot calls saveRule(), so the stored
                // rules are set or removed afresh before each page is built.
                if (name == QLatin1String("empty"))
                    world->prefs().remove(prefKeys::notificationRules);
                else
                    world->prefs().setValue(prefKeys::notificationRules, QString::fromUtf8(rules));
                QMainWindow window;
                window.resize(560, name == QLatin1String("empty") ? 1000 : 1280);
                // Real prompts are used here so that messages are shown by the window instead of
                // only being recorded.
                WindowPrompts real(&window);
                // The window takes ownership through setCentralWidget(), so the page is deleted
                // along with it at the end of each turn.
                auto* page = new NotificationAutomationPage(world->services(), real);
                window.setCentralWidget(page);
                window.show();
                if (name == QLatin1String("editing")) {
                    // Driven through the page's state instead of clicks. The picture is taken
                    // after saveRule(), so it shows the form as that call leaves it.
                    page->state()->editRule(1);
                    page->state()->setValueText(QStringLiteral("4.5"));
                    page->state()->saveRule();
                }
                shoot(window, QStringLiteral("notifications-%1%2").arg(name, suffix));
            }
        }
    }
};

// Widgets, palettes and grabs need a full QApplication, which this macro creates.
QTEST_MAIN(TestAutomationPage)
#include "test_automation_page.moc"
