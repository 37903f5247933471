/*
 * These tests pin down how a battery record is read from JSON, either as text or as an already
 * parsed object, and how it is written back. Reading is lenient about the id and the connection
 * method, which fall back to a new UUID or to directServer, and strict about the other known
 * members, where a wrong type fails the whole read with an exact message. Log output is checked as
 * well, through a LogCapture created before the call under test. The later tests cover writing,
 * equality, copying, and the separate rule by which pollers read the same stored object. Each test
 * builds its own input, so they can run in any order.
 */
#include "core/app/battery_config.h"
#include "support/json_text.h"
#include "support/log_capture.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

namespace {
// Text that is malformed or holds no object comes back as an empty object without an error. A typo
// in a test literal would therefore look like `{}` to the code under test.
QJsonObject parse(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}
// Accepts only the lower-case form without braces. The third group must start with 4, the version,
// and the fourth with 8, 9, a or b, the variant.
bool isUuidV4(const QString& s) {
    static const QRegularExpression re(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    return re.match(s).hasMatch();
}
} // namespace

class TestBatteryConfig : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The whole log is compared, so an added, dropped or reordered line fails this test. The
    // missing id is logged as 'null' twice, once in the warning and once as the parsed value,
    // before the new UUID is generated.
    void emptyObjectGivesDefaultsAndFreshId() {
        LogCapture log;
        const auto config = BatteryConfig::fromJson(QJsonObject{});
        QVERIFY(config);
        QVERIFY(isUuidV4(config->id));
        QCOMPARE(config->uniqueCode, QString());
        QCOMPARE(config->batteryId, QString());
        QCOMPARE(config->dnsUrl, QString());
        QCOMPARE(config->isSaved, false);
        QCOMPARE(config->dnsSaved, false);
        QCOMPARE(config->connectionMethod, ConnectionMethod::directServer);
        // The id is random, so the expected lines can only be built after the call, from the id
        // the record received.
        const QStringList expected{
            QStringLiteral("BatteryConfig.fromJson called with JSON: {}"),
            QStringLiteral(
                "BatteryConfig.fromJson: Warning: Loaded ID from JSON is not a String or is null: 'null'"),
            QStringLiteral("BatteryConfig.fromJson: Parsed loaded ID as String: 'null'"),
            QStringLiteral("BatteryConfig.fromJson: Generated new UUID: '%1'").arg(config->id),
            QStringLiteral("BatteryConfig.fromJson: Created config with ID: '%1'").arg(config->id),
        };
        QCOMPARE(log.lines(), expected);
    }

    // A number as id is not an error, unlike a number as uniqueCode. The id 5 is replaced by a
    // UUID and named in the warning, while the rest of the object is still read.
    void numericIdIsReplaced() {
        LogCapture log;
        const auto config = BatteryConfig::fromJson(parse(J("{'id':5,'uniqueCode':'10458'}")));
        QVERIFY(config);
        QVERIFY(isUuidV4(config->id));
        QCOMPARE(config->uniqueCode, QStringLiteral("10458"));
        QVERIFY(log.contains(QStringLiteral(
            "BatteryConfig.fromJson: Warning: Loaded ID from JSON is not a String or is null: '5'")));
    }

    // The stored id need not be a UUID: 'abc' is taken as it is. The absence of a "Generated" line
    // shows that no new id was made along the way.
    void storedIdIsKept() {
        LogCapture log;
        const auto config = BatteryConfig::fromJson(parse(J("{'id':'abc'}")));
        QCOMPARE(config->id, QStringLiteral("abc"));
        QVERIFY(log.contains(QStringLiteral("BatteryConfig.fromJson: Parsed loaded ID as String: 'abc'")));
        QVERIFY(log.startingWith(QStringLiteral("BatteryConfig.fromJson: Generated")).isEmpty());
    }

    void connectionMethod_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<ConnectionMethod>("expected");
        QTest::newRow("1") << QByteArray(J("{'connectionMethod':1}")) << ConnectionMethod::customDNS;
        QTest::newRow("0") << QByteArray(J("{'connectionMethod':0}")) << ConnectionMethod::directServer;
        QTest::newRow("2 out of range")
            << QByteArray(J("{'connectionMethod':2}")) << ConnectionMethod::directServer;
        QTest::newRow("-1") << QByteArray(J("{'connectionMethod':-1}")) << ConnectionMethod::directServer;
        // The spelling of the number counts: 1.0 equals 1 in value, yet it falls back to
        // directServer where 1 gives customDNS. The rows are passed as text so that this
        // difference reaches the reader.
        QTest::newRow("1.0 real") << QByteArray(J("{'connectionMethod':1.0}"))
                                  << ConnectionMethod::directServer;
        QTest::newRow("text 1") << QByteArray(J("{'connectionMethod':'1'}"))
                                << ConnectionMethod::directServer;
        QTest::newRow("null") << QByteArray(J("{'connectionMethod':null}")) << ConnectionMethod::directServer;
        QTest::newRow("true") << QByteArray(J("{'connectionMethod':true}")) << ConnectionMethod::directServer;
    }
    // An unusable value must not fail the read. The record has to be valid first, and only then is
    // the fallback compared.
    void connectionMethod() {
        QFETCH(QByteArray, json);
        QFETCH(ConnectionMethod, expected);
        const auto config = BatteryConfig::fromJsonText(QString::fromUtf8(json));
        QVERIFY(config);
        QCOMPARE(config->connectionMethod, expected);
    }

    // Each row pairs an input with the exact error. The message shows the offending value as JSON,
    // except that a string appears without its quotes, so the text 'true' is reported as `true`,
    // just like the bool.
    void wrongMemberTypesFail_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        struct Row {
            const char* name;
            const char* json;
            const char* error;
        };
        // In the last row dnsSaved comes first in the text, but uniqueCode is the member reported.
        // The order of the checks belongs to the reader and does not follow the input.
        const Row rows[] = {
            {"uniqueCode number", "{'uniqueCode':10458}", "'uniqueCode' is not a String: 10458"},
            {"batteryId bool", "{'batteryId':true}", "'batteryId' is not a String: true"},
            {"dnsUrl list", "{'dnsUrl':['a']}", "'dnsUrl' is not a String: [\"a\"]"},
            {"isSaved text", "{'isSaved':'true'}", "'isSaved' is not a bool: true"},
            {"dnsSaved number", "{'dnsSaved':1}", "'dnsSaved' is not a bool: 1"},
            {"dnsSaved real", "{'dnsSaved':0.5}", "'dnsSaved' is not a bool: 0.5"},
            {"first failing member in reading order", "{'dnsSaved':1,'uniqueCode':2}",
             "'uniqueCode' is not a String: 2"},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << J(row.json) << QString::fromUtf8(row.error);
    }
    // Both entry points get the same input and must give the same message, so a check added to one
    // of them has to hold for the other.
    void wrongMemberTypesFail() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const Result<BatteryConfig> fromText = BatteryConfig::fromJsonText(QString::fromUtf8(json));
        QVERIFY(!fromText);
        QCOMPARE(fromText.error(), error);
        const Result<BatteryConfig> fromObject = BatteryConfig::fromJson(parse(json));
        QVERIFY(!fromObject);
        QCOMPARE(fromObject.error(), error);
    }

    // The rows cover text that does not parse and text that parses to something other than an
    // object. Both kinds must fail rather than yield a record full of defaults.
    void textThatIsNoObjectFails_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("malformed") << J("{'id':'a'");
        QTest::newRow("list") << J("[{'id':'a'}]");
        QTest::newRow("text") << J("'abc'");
        QTest::newRow("null") << QByteArray("null");
    }
    void textThatIsNoObjectFails() {
        QFETCH(QByteArray, text);
        LogCapture log;
        const Result<BatteryConfig> config = BatteryConfig::fromJsonText(QString::fromUtf8(text));
        QVERIFY(!config);
        QVERIFY(!config.error().isEmpty());
        // The failure has to come before the object reader logs its "called with JSON" line. The
        // prefix also matches any line that begins with fromJsonText.
        QVERIFY(log.startingWith(QStringLiteral("BatteryConfig.fromJson")).isEmpty());
    }

    // An explicit null counts as an absent member, not as a wrong type, so none of these members
    // triggers the errors listed in wrongMemberTypesFail_data.
    void nullMembersTakeDefaults() {
        const auto config = BatteryConfig::fromJson(parse(
            J("{'id':'x','uniqueCode':null,'batteryId':null,'isSaved':null,'dnsUrl':null,'dnsSaved':null}")));
        QVERIFY(config);
        QCOMPARE(config->uniqueCode, QString());
        QCOMPARE(config->isSaved, false);
    }

    // The exact bytes are compared because the member order is part of the format. QJsonObject
    // sorts its keys, so output produced straight from one would start with batteryId instead of
    // id. The connection method is written as its number and quotes inside a name are escaped.
    void toJsonTextKeepsMemberOrder() {
        BatteryConfig c;
        c.id = QStringLiteral("id-1");
        c.uniqueCode = QStringLiteral("10458");
        c.batteryId = QStringLiteral("Shed \"A\"");
        c.isSaved = true;
        c.connectionMethod = ConnectionMethod::customDNS;
        c.dnsUrl = QStringLiteral("home.example.org/");
        c.dnsSaved = true;
        QCOMPARE(
            c.toJsonText(),
            QByteArray(
                "{\"id\":\"id-1\",\"uniqueCode\":\"10458\",\"batteryId\":\"Shed \\\"A\\\"\",\"isSaved\":true,"
                "\"connectionMethod\":1,\"dnsUrl\":\"home.example.org/\",\"dnsSaved\":true}"));
        // The pattern includes the opening quote, so `"batteryId":` is not counted and two records
        // give exactly two matches.
        QCOMPARE(encodeBatteryConfigs({c, c.copyWith(QStringLiteral("id-2"))}).count("\"id\":"), 2);
        // An empty list is still a valid JSON document, not empty bytes.
        QCOMPARE(encodeBatteryConfigs({}), QByteArray("[]"));
    }

    // The values are chosen to expose losses: characters outside ASCII need UTF-8 throughout, and
    // the spaces around dnsUrl must not be trimmed.
    void roundTrip() {
        BatteryConfig c;
        c.uniqueCode = QStringLiteral("20231187");
        c.batteryId = QStringLiteral("Garage – 48 V ✓");
        c.isSaved = true;
        c.connectionMethod = ConnectionMethod::customDNS;
        c.dnsUrl = QStringLiteral(" my.dyndns.org:8080 ");
        const auto back = BatteryConfig::fromJsonText(QString::fromUtf8(c.toJsonText()));
        QVERIFY(back);
        // Equality looks at the id alone, so sameFields is needed to show that the other values
        // survived too.
        QVERIFY(*back == c);
        QVERIFY(back->sameFields(c));
        const auto back2 = BatteryConfig::fromJson(c.toJson());
        QVERIFY(back2->sameFields(c));
    }

    // Members this version does not know are written back after the seven.
    void otherMembersSurvive() {
        const auto read = BatteryConfig::fromJsonText(
            u"{\"name\":\"Shed\",\"id\":\"x\",\"isSaved\":true,\"extra\":{\"a\":[1,2.5]}}");
        QVERIFY(read);
        // The unknown members come out sorted by key, extra before name, although name was read
        // first. Nested values such as 2.5 keep their form.
        QCOMPARE(read->toJsonText(),
                 QByteArray("{\"id\":\"x\",\"uniqueCode\":\"\",\"batteryId\":\"\",\"isSaved\":true,"
                            "\"connectionMethod\":0,\"dnsUrl\":\"\",\"dnsSaved\":false,"
                            "\"extra\":{\"a\":[1,2.5]},\"name\":\"Shed\"}"));
        // A second pass must give identical bytes, which shows that unknown members are neither
        // lost nor added twice.
        const auto again = BatteryConfig::fromJsonText(QString::fromUtf8(read->toJsonText()));
        QVERIFY(again);
        QCOMPARE(again->toJsonText(), read->toJsonText());
    }

    // Entries kept as stored go back to their positions, after the others when the list shrank.
    void keptEntriesGoBackToTheirPositions() {
        BatteryConfig a;
        a.id = QStringLiteral("a");
        // The kept entries are passed with position 5 before position 0, so their order in the
        // argument does not matter. Entry 0 goes to the front, the record follows, and position 5
        // lies past the end of this short list, so that entry is put last. Its bytes are copied as
        // stored, with z still before a.
        const QByteArray text =
            encodeBatteryConfigs({a}, {KeptBatteryEntry{5, QByteArray("{\"z\":1,\"a\":2}")},
                                       KeptBatteryEntry{0, QByteArray("7")}});
        QVERIFY(text.startsWith("[7,{\"id\":\"a\""));
        QVERIFY(text.endsWith("},{\"z\":1,\"a\":2}]"));
    }

    // The copy differs in a text field but keeps the id, so it is equal and must hash alike, as
    // QHash and QSet require of equal keys. A new id alone makes a copy unequal.
    void equalityIsById() {
        BatteryConfig a;
        BatteryConfig b = a.copyWith(std::nullopt, std::nullopt, QStringLiteral("other"));
        QVERIFY(a == b);
        QCOMPARE(qHash(a), qHash(b));
        BatteryConfig c = a.copyWith(newUuidV4());
        QVERIFY(!(a == c));
        QCOMPARE(c.uniqueCode, a.uniqueCode);
    }

    // The pollers' one rule for the stored object, beside the record's more lenient one.
    void pollMethod_data() {
        QTest::addColumn<QJsonValue>("member");
        QTest::addColumn<int>("poll"); // -1: skipped as unknown
        QTest::addColumn<ConnectionMethod>("record");
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << 0 << ConnectionMethod::directServer;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << 0 << ConnectionMethod::directServer;
        QTest::newRow("0") << QJsonValue(0) << 0 << ConnectionMethod::directServer;
        QTest::newRow("1") << QJsonValue(1) << 1 << ConnectionMethod::customDNS;
        // This row shows the difference between the two rules: for the value 2 the poller gets no
        // method and skips the battery, while the record is still read and falls back to
        // directServer.
        QTest::newRow("2") << QJsonValue(2) << -1 << ConnectionMethod::directServer;
        QTest::newRow("-1") << QJsonValue(-1) << -1 << ConnectionMethod::directServer;
        QTest::newRow("0.5") << QJsonValue(0.5) << -1 << ConnectionMethod::directServer;
        QTest::newRow("text 1") << QJsonValue(QStringLiteral("1")) << -1 << ConnectionMethod::directServer;
        QTest::newRow("true") << QJsonValue(true) << -1 << ConnectionMethod::directServer;
    }
    void pollMethod() {
        QFETCH(QJsonValue, member);
        QFETCH(int, poll);
        QFETCH(ConnectionMethod, record);
        QJsonObject config{{QStringLiteral("id"), QStringLiteral("a")}};
        // An undefined value stands for a member that is not there, so the object then holds the
        // id alone.
        if (!member.isUndefined())
            config.insert(QStringLiteral("connectionMethod"), member);
        const std::optional<ConnectionMethod> method = pollMethodOf(config);
        // An empty optional is mapped to -1, which is no value of the enum, so "skipped" and
        // "method 0" stay distinct in one int column.
        QCOMPARE(method ? int(*method) : -1, poll);
        const Result<BatteryConfig> read = BatteryConfig::fromJson(config);
        QVERIFY(read);
        QCOMPARE(read->connectionMethod, record);
    }

    // The arguments are positional, here the id and then isSaved. A std::nullopt or an omitted
    // argument keeps the value of the source, so passing true changes isSaved and nothing else.
    void copyWithReplacesOnlyGivenFields() {
        BatteryConfig a;
        a.batteryId = QStringLiteral("name");
        a.dnsUrl = QStringLiteral("dns");
        a.connectionMethod = ConnectionMethod::customDNS;
        const BatteryConfig b = a.copyWith(std::nullopt, true);
        QCOMPARE(b.id, a.id);
        QCOMPARE(b.isSaved, true);
        QCOMPARE(b.batteryId, a.batteryId);
        QCOMPARE(b.dnsUrl, a.dnsUrl);
        QCOMPARE(b.connectionMethod, a.connectionMethod);
    }
};

// No widgets are involved, so a QCoreApplication is enough. The class is declared in this source
// file, which is why its moc output has to be included below.
QTEST_GUILESS_MAIN(TestBatteryConfig)
#include "test_battery_config.moc"
