/*
 * These tests check how the theme combines a stored choice with the brightness of the system. Each
 * one uses a temporary store and a brightness object it can switch, then waits for the first
 * changed signal, because the stored values are loaded only once the event loop runs. A toggle
 * that matches the system returns to following it, while one that differs becomes an explicit
 * choice. Both outcomes are also read back through a reopened store.
 */
#include "core/app/preference_keys.h"
#include "core/app/theme_provider.h"
#include "support/fixed_brightness.h"
#include "support/temp_store.h"

#include <QSignalSpy>
#include <QTest>

class TestThemeProvider : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The four combinations of what is stored and what the system shows.
    void loadFromPrefs_data() {
        // An invalid QVariant means that the key is not written at all, which is a different case
        // from a stored false.
        QTest::addColumn<QVariant>("storedUseSystem");
        QTest::addColumn<QVariant>("storedDark");
        QTest::addColumn<bool>("systemDark");
        QTest::addColumn<bool>("expectUseSystem");
        QTest::addColumn<bool>("expectDark");
        QTest::newRow("fresh store, light system") << QVariant() << QVariant() << false << true << false;
        QTest::newRow("fresh store, dark system") << QVariant() << QVariant() << true << true << true;
        // The stored dark value is ignored while following the system is on, so a light system
        // gives a light theme.
        QTest::newRow("follow system true + stored dark, light system")
            << QVariant(true) << QVariant(true) << false << true << false;
        QTest::newRow("explicit dark on light system")
            << QVariant(false) << QVariant(true) << false << false << true;
        QTest::newRow("explicit light on dark system")
            << QVariant(false) << QVariant(false) << true << false << false;
    }
    void loadFromPrefs() {
        QFETCH(QVariant, storedUseSystem);
        QFETCH(QVariant, storedDark);
        QFETCH(bool, systemDark);
        QFETCH(bool, expectUseSystem);
        QFETCH(bool, expectDark);
        TempStore store;
        if (storedUseSystem.isValid())
            store.prefs->setValue(prefKeys::useSystemTheme, storedUseSystem.toBool());
        if (storedDark.isValid())
            store.prefs->setValue(prefKeys::isDarkMode, storedDark.toBool());
        FixedBrightness brightness(systemDark);
        ThemeProvider theme(*store.prefs, brightness);
        // The spy can be attached after construction and still catch the load, since that signal
        // is sent later from the event loop.
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        // Until the load has run the theme follows the system.
        QCOMPARE(theme.isDarkMode(), systemDark);
        QVERIFY(changed.wait(1000));
        QCOMPARE(theme.useSystemTheme(), expectUseSystem);
        QCOMPARE(theme.isDarkMode(), expectDark);
    }

    void toggleOnLightSystem() {
        TempStore store;
        FixedBrightness brightness(false);
        ThemeProvider theme(*store.prefs, brightness);
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        QVERIFY(changed.wait(1000));
        QCOMPARE(theme.isDarkMode(), false);
        theme.toggleTheme(true);
        // The counts follow the steps: 1 for the load, 2 after this toggle, 3 after toggling back
        // and 4 when the system turns dark. Each step has to signal exactly once.
        QCOMPARE(changed.size(), 2);
        QCOMPARE(theme.isDarkMode(), true);
        // Reading through a reopened store shows that the toggle wrote its values out and did not
        // just change them in memory.
        auto disk = store.reopen();
        QCOMPARE(disk->find(prefKeys::useSystemTheme), std::optional<bool>(false));
        QCOMPARE(disk->find(prefKeys::isDarkMode), std::optional<bool>(true));
        theme.toggleTheme(false); // equals the system again: follow it from now on
        QCOMPARE(theme.useSystemTheme(), true);
        QCOMPARE(store.reopen()->find(prefKeys::useSystemTheme), std::optional<bool>(true));
        brightness.setDark(true);
        QCOMPARE(theme.isDarkMode(), true);
        QCOMPARE(changed.size(), 4);
    }

    // Dark is what the system shows, so choosing light differs from it and is stored as explicit:
    // both keys become false.
    void toggleOffOnDarkSystem() {
        TempStore store;
        FixedBrightness brightness(true);
        ThemeProvider theme(*store.prefs, brightness);
        QSignalSpy changed(&theme, &ThemeProvider::changed);
        QVERIFY(changed.wait(1000));
        QCOMPARE(theme.isDarkMode(), true);
        theme.toggleTheme(false);
        QCOMPARE(theme.isDarkMode(), false);
        QCOMPARE(store.reopen()->find(prefKeys::useSystemTheme), std::optional<bool>(false));
        QCOMPARE(store.reopen()->find(prefKeys::isDarkMode), std::optional<bool>(false));
        // An explicit choice ignores the system from now on.
        brightness.setDark(false);
        // The system ends up dark on purpose. Had it stayed light, a theme that follows the system
        // would also report light and the check would prove nothing.
        brightness.setDark(true);
        QCOMPARE(theme.isDarkMode(), false);
    }
};

// The brightness comes from a test object and not from a real desktop, so the test needs no GUI
// application.
QTEST_GUILESS_MAIN(TestThemeProvider)
#include "test_theme_provider.moc"
