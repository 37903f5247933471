/*
 * Checks the path from JSON text to nlohmann-json values, on to Qt's values and back. parseJson()
 * turns text into a value or a short reason, toQJsonValue() and fromQJsonValue() convert between
 * the two libraries, and jsonTextForLog() writes a value as one compact text. Much of it concerns
 * what such a conversion can lose: the difference between integer and real, digits beyond the
 * precision of a double, characters outside ASCII, and empty containers. The failure tests require
 * a reason that is fit for a log, and pin the nesting limit from both sides.
 */
#include "core/platform/json.h"
#include "support/json_text.h"
#include "support/result_checks.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <nlohmann/json.hpp>

namespace {
// Tests pass temporaries here; the parsed value owns its strings, so it outlives the text.
Result<nlohmann::json> parse(const QByteArray& text) {
    return parseJson(QByteArrayView(text));
}
// The innermost empty array counts as a level: nested(2) is "[[]]". The brackets always balance,
// so depth is the only ground for refusing such a text.
QByteArray nested(int depth) {
    return QByteArray(depth, '[') + QByteArray(depth, ']');
}
} // namespace

// The JSON glue: nlohmann-json's reader behind a result, and conversions to and from Qt's values.
class TestJson : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void numbersKeepTheirKind_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("integer");
        QTest::addColumn<double>("value");
        struct Row {
            const char* name;
            const char* text;
            bool integer;
            double value;
        };
        // A number is an integer when it has neither fraction nor exponent and fits 64 bits,
        // signed or unsigned. The 24-digit row exceeds even the unsigned maximum of
        // 18446744073709551615, so the reader falls back to a double. Negative zero compares equal
        // to 0.0, so its sign is not tested.
        const Row rows[] = {
            {"integer", "1", true, 1.0},
            {"real written with .0", "1.0", false, 1.0},
            {"sentinel integer", "2147483647", true, 2147483647.0},
            {"sentinel real", "2147483647.0", false, 2147483647.0},
            {"exponent", "1e3", false, 1000.0},
            {"negative", "-12", true, -12.0},
            {"negative zero real", "-0.0", false, 0.0},
            {"largest 64-bit integer", "9223372036854775807", true, 9223372036854775807.0},
            {"unsigned 64-bit integer", "18446744073709551615", true, 18446744073709551615.0},
            {"huge integer", "123456789012345678901234", false, 1.2345678901234568e23},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << QByteArray(row.text) << row.integer << row.value;
    }
    void numbersKeepTheirKind() {
        QFETCH(QByteArray, text);
        QFETCH(bool, integer);
        QFETCH(double, value);
        const Result<nlohmann::json> parsed = parse(text);
        QVERIFY_RESULT(parsed);
        // nlohmann-json answers true here for its unsigned kind as well, which the
        // 18446744073709551615 row depends on.
        QCOMPARE(parsed->is_number_integer(), integer);
        QCOMPARE(parsed->is_number_float(), !integer);
        QCOMPARE(parsed->get<double>(), value);
        const QJsonValue qt = toQJsonValue(*parsed);
        // QJsonValue has a single number type, so isDouble() holds for integers too and the
        // integer column cannot be checked on this side.
        QVERIFY(qt.isDouble());
        QCOMPARE(qt.toDouble(), value);
    }

    void integersKeepEverySignificantDigit() {
        const Result<nlohmann::json> parsed =
            parse("[9223372036854775807,-9223372036854775808,9007199254740993]");
        QVERIFY(parsed);
        // Read back with toInteger(), since a detour through double would change the values:
        // 9007199254740993 would become 9007199254740992, and the largest qint64 would round up to
        // 2^63, which no longer fits.
        const QJsonArray array = toQJsonValue(*parsed).toArray();
        QCOMPARE(array.size(), 3);
        QCOMPARE(array[0].toInteger(), std::numeric_limits<qint64>::max());
        QCOMPARE(array[1].toInteger(), std::numeric_limits<qint64>::min());
        QCOMPARE(array[2].toInteger(), Q_INT64_C(9007199254740993)); // 2^53 + 1, not a double
    }

    void nestedValues() {
        const Result<nlohmann::json> parsed = parse(J("{'a':[1,2.5,'x\\u00e9\\n',true,null],'b':{},'c':[]}"));
        QVERIFY(parsed);
        const nlohmann::json& a = parsed->at("a");
        QVERIFY(a[0].is_number_integer());
        QVERIFY(a[1].is_number_float());
        QVERIFY(a[4].is_null());
        const QJsonValue qt = toQJsonValue(*parsed);
        QVERIFY(qt.isObject());
        const QJsonArray list = qt[QStringLiteral("a")].toArray();
        QCOMPARE(list.size(), 5);
        QCOMPARE(list[0].toInteger(), 1);
        QCOMPARE(list[1].toDouble(), 2.5);
        QCOMPARE(list[2].toString(), QStringLiteral("xé\n"));
        QCOMPARE(list[3].toBool(), true);
        QVERIFY(list[4].isNull());
        // The type is checked apart from the emptiness, because toObject() also returns an empty
        // object for a value that is not an object.
        QVERIFY(qt[QStringLiteral("b")].isObject());
        QVERIFY(qt[QStringLiteral("b")].toObject().isEmpty());
        QVERIFY(qt[QStringLiteral("c")].isArray());
        // The empty object and the empty array still count as members; neither is dropped.
        QCOMPARE(qt.toObject().size(), 3);
    }

    // A document need not be an object or an array. A lone null is a successful parse holding
    // Null, which is different from a failed Result and from Undefined.
    void bareScalars_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QJsonValue>("expected");
        QTest::newRow("number with spaces") << QByteArray(" 42 ") << QJsonValue(42);
        QTest::newRow("text") << QByteArray("\"hi\"") << QJsonValue(QStringLiteral("hi"));
        QTest::newRow("false") << QByteArray("false") << QJsonValue(false);
        QTest::newRow("null") << QByteArray("null") << QJsonValue(QJsonValue::Null);
    }
    void bareScalars() {
        QFETCH(QByteArray, text);
        QFETCH(QJsonValue, expected);
        const Result<nlohmann::json> parsed = parse(text);
        QVERIFY(parsed);
        QCOMPARE(toQJsonValue(*parsed), expected);
    }

    void utf8Texts_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("raw UTF-8") << QByteArray("\"Garage \xE2\x80\x93 48 V \xE2\x9C\x93\"")
                                   << QString::fromUtf16(u"Garage \u2013 48 V \u2713");
        QTest::newRow("escaped Latin-1 letter") << J("'\\u00C4'") << QString::fromUtf16(u"\u00C4");
        // The two escapes are one character: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The next
        // row spells the same character as four raw UTF-8 bytes, and both must give the same
        // QString.
        QTest::newRow("escaped surrogate pair") << J("'\\ud83d\\ude00'") << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("raw emoji") << QByteArray("\"\xF0\x9F\x98\x80\"") << QString::fromUtf16(u"\U0001F600");
        QTest::newRow("escapes") << J("'a\\\"b\\\\c\\/d\\t'") << QStringLiteral("a\"b\\c/d\t");
    }
    void utf8Texts() {
        QFETCH(QByteArray, text);
        QFETCH(QString, expected);
        const Result<nlohmann::json> parsed = parse(text);
        QVERIFY(parsed);
        QCOMPARE(toQJsonValue(*parsed).toString(), expected);
        // Back through nlohmann-json's writer and reader, the text is the same.
        const nlohmann::json again = fromQJsonValue(QJsonValue(expected));
        QCOMPARE(QString::fromStdString(again.get<std::string>()), expected);
        QCOMPARE(toQJsonValue(*parse(QByteArray::fromStdString(again.dump()))).toString(), expected);
    }

    // Each text must come back as a failed Result; an exception that escaped from the library
    // would fail the test as well.
    void malformedTextFails_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("only spaces") << QByteArray("  \n");
        QTest::newRow("trailing") << J("{} x");
        QTest::newRow("two values") << QByteArray("1,2");
        QTest::newRow("unterminated") << J("{'a':'b");
        QTest::newRow("bare word") << J("nan");
        QTest::newRow("missing colon") << J("{'a' 1}");
        QTest::newRow("trailing comma") << J("[1,]");
        QTest::newRow("single quotes") << QByteArray("{'a':1}");
        QTest::newRow("lone minus") << J("-");
        QTest::newRow("leading zero") << J("012");
        // Correct grammar, but above the largest double (about 1.8e308); it must be refused, not
        // read as infinity.
        QTest::newRow("number out of range") << J("[1e400]");
        QTest::newRow("control character in text") << QByteArray("\"a\nb\"");
        QTest::newRow("invalid UTF-8") << QByteArray("\"\xFF\"");
        // A high surrogate without its low half is no character and has no UTF-8 form.
        QTest::newRow("lone surrogate") << J("'\\ud800'");
        QTest::newRow("comment") << J("[1 /* one */]");
        QTest::newRow("deep and unterminated") << QByteArray(5000, '[');
        QTest::newRow("nested too deeply") << nested(kMaxJsonDepth + 1);
        // 1,048,576 letters without a closing quote. The library quotes the token it last read in
        // its message, so this row is the one that tests the length bound on the reason below.
        QTest::newRow("long unterminated text") << QByteArray("\"") + QByteArray(1 << 20, 'a');
    }
    void malformedTextFails() {
        QFETCH(QByteArray, text);
        const Result<nlohmann::json> parsed = parse(text);
        QVERIFY(!parsed);
        QVERIFY(!parsed.error().isEmpty());
        // The reason goes to a log line: without the library's exception id, and short.
        QVERIFY2(!parsed.error().startsWith(u'['), qPrintable(parsed.error()));
        QVERIFY2(parsed.error().size() <= 210, qPrintable(parsed.error()));
    }

    // The limit is inclusive: kMaxJsonDepth levels parse and one more does not. The exact message
    // shows that the depth check refused the text, and not some syntax error.
    void deepestAcceptedNesting() {
        const Result<nlohmann::json> parsed = parse(nested(kMaxJsonDepth));
        QVERIFY_RESULT(parsed);
        QCOMPARE(parse(nested(kMaxJsonDepth + 1)).error(),
                 QStringLiteral("nested deeper than %1 levels").arg(kMaxJsonDepth));
    }

    void qtValuesConvert() {
        // One member of each JSON type, with an array inside the list and an object inside the
        // object, so the conversion has to recurse.
        const QJsonObject qt{{"integer", 7},
                             {"real", 2.5},
                             {"text", QString::fromUtf16(u"Gar\u00E1ge")},
                             {"flag", true},
                             {"nothing", QJsonValue::Null},
                             {"list", QJsonArray{1, "x", QJsonArray{}}},
                             {"object", QJsonObject{{"inner", -3}}}};
        const nlohmann::json converted = fromQJsonValue(qt);
        QVERIFY(converted.is_object());
        QCOMPARE(converted.size(), std::size_t(7));
        QVERIFY(converted.at("integer").is_number_integer());
        QCOMPARE(converted.at("integer").get<int>(), 7);
        QVERIFY(converted.at("real").is_number_float());
        QCOMPARE(converted.at("real").get<double>(), 2.5);
        // Qt holds UTF-16 and nlohmann-json UTF-8, so U+00E1 becomes the two bytes C3 A1.
        QCOMPARE(converted.at("text").get<std::string>(), std::string("Gar\xC3\xA1ge"));
        QVERIFY(converted.at("flag").is_boolean());
        QVERIFY(converted.at("nothing").is_null());
        QVERIFY(converted.at("list").is_array());
        QVERIFY(converted.at("object").at("inner").is_number_integer());
        // The way back must give an equal object, which also covers the list elements not looked
        // at one by one above.
        QCOMPARE(toQJsonValue(converted), QJsonValue(qt));
        // Qt holds every real with an integral value as an integer: 1.0 comes back as 1.
        QVERIFY(fromQJsonValue(QJsonValue(1.0)).is_number_integer());
        // The rule holds for a member of an object just as for a bare value. Only a real with a
        // fraction, such as -0.5 below, stays a float.
        QVERIFY(fromQJsonValue(QJsonObject{{"m", 1.0}}).at("m").is_number_integer());
        QVERIFY(fromQJsonValue(QJsonValue(-0.5)).is_number_float());
        // JSON has no undefined, so it becomes null.
        QVERIFY(fromQJsonValue(QJsonValue(QJsonValue::Undefined)).is_null());
    }

    // Keys come out sorted, because nlohmann::json keeps objects in an ordered map: 'b' is written
    // first in the input and last in the log. Spaces go, and 1.0 keeps its ".0" since the value
    // never passes through Qt.
    void textForLog() {
        QCOMPARE(jsonTextForLog(*parse(J("{ 'b' : [true, null, 1.0], 'a' : 'x' }"))),
                 QString::fromUtf8(J("{'a':'x','b':[true,null,1.0]}")));
        QCOMPARE(jsonTextForLog(nlohmann::json::object()), QStringLiteral("{}"));
        // A string that is not UTF-8 (only code can make one) is written, not thrown at.
        QCOMPARE(jsonTextForLog(nlohmann::json(std::string("a\xFF"))), QString::fromUtf16(u"\"a\uFFFD\""));
    }
};

// No GUI application object is created; the conversions need none. The generated moc code has to
// follow the class definition, hence the include at the end.
QTEST_GUILESS_MAIN(TestJson)
#include "test_json.moc"
