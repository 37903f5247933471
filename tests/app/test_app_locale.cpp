#include "core/app/app_locale.h"

#include <QApplication>
#include <QDate>
#include <QDoubleSpinBox>
#include <QDoubleValidator>
#include <QTest>
#include <clocale>
#include <cstdio>

// The application on a German desktop: everything it writes or reads still follows English
// (United States). main() below gives this process a German system locale before Qt starts.
class TestAppLocale : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        // The German system is really there, or the cases below would prove nothing.
        QCOMPARE(QLocale::system().name(), QStringLiteral("de_DE"));
        QCOMPARE(QLocale().toString(1234.5, 'f', 1), QStringLiteral("1.234,5"));
        useSupportedLocale();
    }

    void formatsFollowEnglishUnitedStates_data() {
        QTest::addColumn<QString>("written");
        QTest::addColumn<QString>("expected");
        const QLocale l;
        QTest::newRow("locale") << l.name() << QStringLiteral("en_US");
        QTest::newRow("decimal and grouping") << l.toString(1234.5, 'f', 1) << QStringLiteral("1,234.5");
        QTest::newRow("negative") << l.toString(-665) << QStringLiteral("-665");
        QTest::newRow("short date") << l.toString(QDate(2024, 5, 1), QLocale::ShortFormat)
                                    << QStringLiteral("5/1/24");
        QTest::newRow("long date") << l.toString(QDate(2024, 5, 1), QLocale::LongFormat)
                                   << QStringLiteral("Wednesday, May 1, 2024");
        QTest::newRow("short time") << l.toString(QTime(13, 5), QLocale::ShortFormat)
                                    << QStringLiteral("1:05 PM");
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%.1f", 53.2);
        QTest::newRow("C library") << QString::fromLatin1(buffer) << QStringLiteral("53.2");
        QTest::newRow("C library decimal point")
            << QString::fromLatin1(std::localeconv()->decimal_point) << QStringLiteral(".");
    }
    void formatsFollowEnglishUnitedStates() {
        QFETCH(QString, written);
        QFETCH(QString, expected);
        QCOMPARE(written, expected);
    }

    void numbersAreReadWithAPoint() {
        bool ok = false;
        QCOMPARE(QLocale().toDouble(QStringLiteral("53.2"), &ok), 53.2);
        QVERIFY(ok);
        QLocale().toDouble(QStringLiteral("53,2"), &ok);
        QVERIFY(!ok);
    }

    // Widgets made after the start take the locale: an input shows and accepts "230.5".
    void widgetsFollowToo() {
        QDoubleSpinBox spin;
        spin.setDecimals(1);
        spin.setRange(0, 10000);
        spin.setValue(230.5);
        QCOMPARE(spin.text(), QStringLiteral("230.5"));
        QDoubleValidator validator(0, 1000, 2);
        QString text = QStringLiteral("230.5");
        int pos = 0;
        QCOMPARE(validator.validate(text, pos), QValidator::Acceptable);
    }
};

int main(int argc, char* argv[]) {
    // As a German desktop session starts a program.
    qputenv("LANG", "de_DE.UTF-8");
    qputenv("LC_ALL", "de_DE.UTF-8");
    qputenv("LANGUAGE", "de_DE:de");
    QApplication app(argc, argv);
    TestAppLocale test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_app_locale.moc"
