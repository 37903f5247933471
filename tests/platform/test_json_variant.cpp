/*
 * Checks parseJsonVariant, which turns JSON text into a QVariant: the kind a number gets, the
 * shape of nested values and the refusal of malformed text. Qt Test runs a function ending in
 * _data first and then the test of the same name once for each row. The tests start from text
 * alone, so none depends on another.
 */
#include "support/json_text.h"
#include "core/platform/json_variant.h"

#include <QTest>
#include <QVariantList>
#include <QVariantMap>

class TestJsonVariant : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void numbersKeepTheirKind_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("type");
        QTest::addColumn<double>("value");
        QTest::newRow("integer") << J("1") << int(QMetaType::LongLong) << 1.0;
        QTest::newRow("real written with .0") << J("1.0") << int(QMetaType::Double) << 1.0;
        QTest::newRow("sentinel real") << J("2147483647.0") << int(QMetaType::Double) << 2147483647.0;
        QTest::newRow("exponent") << J("1e3") << int(QMetaType::Double) << 1000.0;
        QTest::newRow("negative") << J("-12") << int(QMetaType::LongLong) << -12.0;
        // 24 digits do not fit the 64-bit LongLong, which ends near 9.2e18, so the number is kept
        // as the nearest double instead of failing.
        QTest::newRow("huge integer")
            << J("123456789012345678901234") << int(QMetaType::Double) << 1.2345678901234568e23;
    }
    void numbersKeepTheirKind() {
        QFETCH(QByteArray, text);
        QFETCH(int, type);
        QFETCH(double, value);
        const auto v = parseJsonVariant(QString::fromUtf8(text));
        QVERIFY(v);
        QCOMPARE(v->typeId(), type);
        QCOMPARE(v->toDouble(), value);
    }

    void nestedValues() {
        const auto v = parseJsonVariant(QString::fromUtf8(J("{'a':[1,2.5,'x\\u00e9\\n',true,null],'b':{}}")));
        QVERIFY(v);
        const QVariantMap m = v->toMap();
        const QVariantList a = m.value(QStringLiteral("a")).toList();
        QCOMPARE(a.size(), 5);
        QCOMPARE(a[2].toString(), QStringLiteral("xé\n"));
        // The null stays in the list as a fifth element, recognised by isJsonNull() and not by its
        // absence.
        QVERIFY(isJsonNull(a[4]));
        QCOMPARE(m.value(QStringLiteral("b")).typeId(), int(QMetaType::QVariantMap));
    }

    void malformedTextFails_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("trailing") << J("{} x");
        QTest::newRow("unterminated") << J("{'a':'b");
        QTest::newRow("bare word") << J("nan");
        QTest::newRow("missing colon") << J("{'a' 1}");
        QTest::newRow("lone minus") << J("-");
        // 5000 brackets opened and none closed: this has to end in an error like the other rows.
        QTest::newRow("deep") << QByteArray(5000, '[');
    }
    void malformedTextFails() {
        QFETCH(QByteArray, text);
        QString error;
        QVERIFY(!parseJsonVariant(QString::fromUtf8(text), &error));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestJsonVariant)
#include "test_json_variant.moc"
