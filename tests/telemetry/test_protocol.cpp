/*
 * Pins down how replies and addresses are handled: choosing and building URLs, hiding tokens in
 * them, turning reply bytes into text and then JSON, noting missing figures, and reading the
 * reply's time stamp. Most tests are table driven: a function ending in _data fills rows, and the
 * function of the same name runs once for each. Decoding tests go from bytes and content type to a
 * value or an error, and the wire tests pass that result on to readDataTime. The time tests share
 * one process-wide setting, the time zone, which initTestCase must set before they run.
 */
#include "core/telemetry/protocol.h"
#include "support/text_rows.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <ctime>

using namespace telemetry;

namespace {

// The brackets let a bare number or text be parsed as well as an object, since they make it the
// single element of an array. Text that fails to parse gives an undefined value, so a broken
// expectation does not match a decoded one.
QJsonValue jsonValue(const char* text) {
    return QJsonDocument::fromJson(QByteArray("[") + text + "]").array().first();
}

// What readDataTime made of a reply: no time, a time, or a failure.
enum class Outcome { none, time, failed };

// Folds the two layers of the result into one value a table row can state. The outer layer says
// whether reading failed, the inner one whether a time was found.
Outcome outcomeOf(const Result<std::optional<QDateTime>>& result) {
    // The failure test has to come first, because dereferencing a failed result to look at the
    // optional is not allowed.
    if (!result)
        return Outcome::failed;
    return *result ? Outcome::time : Outcome::none;
}

} // namespace

class TestProtocol : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once before the first test function and its data, so the zone is in place
    // before any local time is computed.
    void initTestCase() {
        // A fixed zone without daylight saving, far from UTC, so local-time mistakes show.
        qputenv("TZ", "Asia/Kolkata");
        // Makes the C library read TZ again; changing the environment variable alone need not
        // affect a zone it has already loaded.
        tzset();
    }

    // An own address made only of white space counts as not given. One with other characters is
    // returned exactly as typed, so "  home.ddns.net " keeps its spaces.
    void dashboardDnsChoice_data() {
        const QStringList rows[] = {
            {"own address", "home.ddns.net", "global.ddns.net", "home.ddns.net"},
            {"blank uses global", "   ", "global.ddns.net", "global.ddns.net"},
            {"empty uses global", "", "global.ddns.net", "global.ddns.net"},
            {"tabs and newlines are blank", "\t\n ", "global.ddns.net", "global.ddns.net"},
            {"spaces around kept", "  home.ddns.net ", "global.ddns.net", "  home.ddns.net "},
            {"both empty", "", "", ""},
        };
        // Each row starts with its label, followed by one text per column in this order, so a row
        // has one string more than there are columns.
        addTextRows({"dnsUrl", "globalDns", "expected"}, rows);
    }
    void dashboardDnsChoice() {
        QFETCH(QString, dnsUrl);
        QFETCH(QString, globalDns);
        QFETCH(QString, expected);
        QCOMPARE(chooseDashboardDnsAddress(dnsUrl, globalDns), expected);
    }

    void normalizeDns_data() {
        const QStringList rows[] = {
            {"bare host", "home.ddns.net", "http://home.ddns.net"},
            {"bare host with slash", "home.ddns.net/", "http://home.ddns.net"},
            {"two slashes keep one", "home.ddns.net//", "http://home.ddns.net/"},
            {"http kept", "http://home.ddns.net", "http://home.ddns.net"},
            {"https kept", "https://home.ddns.net/", "https://home.ddns.net"},
            {"scheme compared letter for letter", "HTTP://home", "http://HTTP://home"},
            {"port and path kept", "home:8080/x/", "http://home:8080/x"},
            {"spaces kept", " home ", "http:// home "},
        };
        addTextRows({"address", "expected"}, rows);
    }
    void normalizeDns() {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(normalizeDnsAddress(address), expected);
    }

    // The addresses are built here, while the table is filled, so the test itself has only strings
    // to compare. Several rows chain choosing, normalizing and building to show how the steps act
    // together.
    void addresses_data() {
        // Milliseconds since the epoch, handed in as an argument so that the refresh parameter is
        // the same in every run.
        const qint64 now = 1714564800123;
        const QString summaryFields = "data?fields=state_of_charge,total_voltage,current,power";
        // The builders put their own slash before the path. A host given with one slash therefore
        // ends in a single slash before data, while "home.ddns.net//" keeps one from normalizing
        // and ends in two.
        const QStringList rows[] = {
            {"cloud data", cloudDataUrl("https://cloud.test", "ABCDEFGHIJKLMN", "12345", now),
             "https://cloud.test/data.php?token=ABCDEFGHIJKLMN&unique_code=12345&refresh=1714564800123"},
            {"module summary, host with slash",
             moduleSummaryDataUrl(normalizeDnsAddress(chooseDashboardDnsAddress("home.ddns.net/", "")), "777",
                                  now),
             "http://home.ddns.net/" + summaryFields + "&unique_code=777&refresh=1714564800123"},
            {"module summary, two slashes",
             moduleSummaryDataUrl(normalizeDnsAddress("home.ddns.net//"), "777", 5),
             "http://home.ddns.net//" + summaryFields + "&unique_code=777&refresh=5"},
            {"module summary, blank own address",
             moduleSummaryDataUrl(normalizeDnsAddress(chooseDashboardDnsAddress("  ", "global.net")), "7", 5),
             "http://global.net/" + summaryFields + "&unique_code=7&refresh=5"},
            {"module summary, spaces kept",
             moduleSummaryDataUrl(normalizeDnsAddress(chooseDashboardDnsAddress(" h ", "global.net")), "7",
                                  5),
             "http:// h /" + summaryFields + "&unique_code=7&refresh=5"},
            {"module detail on 7000", moduleDetailDataUrl("http://home.ddns.net", now),
             "http://home.ddns.net:7000/data?refresh=1714564800123"},
            {"module detail after a port", moduleDetailDataUrl(normalizeDnsAddress("home:8080/"), 9),
             "http://home:8080:7000/data?refresh=9"},
            {"cloud parameters", cloudParametersUrl("https://cloud.test", "TOK", "12345", 42),
             "https://cloud.test/para.php?token=TOK&unique_code=12345&refresh=42"},
            {"module data", moduleDataUrl("https://home.ddns.net", 42),
             "https://home.ddns.net/data?refresh=42"},
        };
        addTextRows({"actual", "expected"}, rows);
    }
    void addresses() {
        QFETCH(QString, actual);
        QFETCH(QString, expected);
        QCOMPARE(actual, expected);
    }

    // A token's value runs up to the next & or the end of the address, so characters such as =, #,
    // ? and / inside it are hidden with it. The parameter name must match as a whole: mytoken and
    // token_x stay as they are. An empty value also becomes ***, which keeps the result
    // independent of whether a token was set.
    void redactToken_data() {
        const QStringList rows[] = {
            {"cloud data", cloudDataUrl("https://c.test", "Secret14Chars!", "123", 7), "Secret14Chars!",
             "https://c.test/data.php?token=***&unique_code=123&refresh=7"},
            {"token last", "https://c.test/data.php?unique_code=1&token=x", "x",
             "https://c.test/data.php?unique_code=1&token=***"},
            {"special characters", "https://c.test/data.php?token=a+b/c=d%2F!$'()*,;:@~#?&unique_code=1",
             "a+b/c=d%2F!$'()*,;:@~#?", "https://c.test/data.php?token=***&unique_code=1"},
            {"empty value", "https://c.test/data.php?token=&unique_code=1", "",
             "https://c.test/data.php?token=***&unique_code=1"},
            {"every token parameter", "https://c.test/?token=one&token=two", "one",
             "https://c.test/?token=***&token=***"},
            {"other names untouched", "https://c.test/?mytoken=abc&token_x=def", "",
             "https://c.test/?mytoken=abc&token_x=def"},
            {"no query", "http://home.ddns.net/data", "", "http://home.ddns.net/data"},
            {"module address unchanged", moduleDataUrl("http://home", 5), "", "http://home/data?refresh=5"},
        };
        addTextRows({"url", "token", "expected"}, rows);
    }
    void redactToken() {
        QFETCH(QString, url);
        QFETCH(QString, token);
        QFETCH(QString, expected);
        // The namespace is needed because inside this class the plain name finds the test slot,
        // which takes no arguments.
        const QString redacted = telemetry::redactToken(url);
        QCOMPARE(redacted, expected);
        // Every string contains the empty string, so rows without a token to look for would fail
        // this check.
        if (!token.isEmpty())
            QVERIFY(!redacted.contains(token));
    }

    // A word is bounded by whatever is not an ASCII letter, digit or underscore. That is why
    // "nan_1" and "2nan" stay, while in "énan" the accented letter counts as a boundary and the
    // result is "é0". A sign is not part of the word, so -nan turns into -0, which is still valid
    // JSON.
    void nanWords_data() {
        const QStringList rows[] = {
            {"lower", "nan", "0"},
            {"mixed case", "{\"a\":NaN,\"b\":NAN,\"c\":nAn}", "{\"a\":0,\"b\":0,\"c\":0}"},
            {"inside a text", "\"the nan value\"", "\"the 0 value\""},
            {"prefix of a word", "\"nano\"", "\"nano\""},
            {"inside a word", "\"banana\"", "\"banana\""},
            {"underscore is a word character", "nan_1 x_nan", "nan_1 x_nan"},
            {"sign before", "[-nan,+NaN]", "[-0,+0]"},
            {"digits join the word", "nan1 2nan", "nan1 2nan"},
            {"a letter outside ASCII bounds the word", "\"énan nané\"", "\"é0 0é\""},
            {"an accented n is no n", "\"ñan\"", "\"ñan\""},
            {"a combining mark bounds the word", "nan\u0301", "0\u0301"},
            {"at both ends", "nan,nan", "0,0"},
            {"none", "{\"a\":1}", "{\"a\":1}"},
        };
        addTextRows({"text", "expected"}, rows);
    }
    void nanWords() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // The function works on bytes, so the text goes through UTF-8 both ways; the accented rows
        // would otherwise depend on another encoding.
        QCOMPARE(QString::fromUtf8(replaceNanWords(text.toUtf8())), expected);
    }

    // Each row gives the raw body, its content type and whether nan is replaced, then whether
    // decoding succeeds and with what value. Failing rows leave the expected value at its default,
    // which the test does not look at.
    void decode_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("replaceNan");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QJsonValue>("expected");
        const QByteArray json = "application/json";
        QTest::newRow("bare nan figures")
            << QByteArray(R"({"power": nan, "current": NaN, "total_voltage": 53.1})") << json << true << true
            << jsonValue(R"({"power":0,"current":0,"total_voltage":53.1})");
        // A bare nan is not JSON, so without the replacement the whole reply fails, not just this
        // one figure.
        QTest::newRow("bare nan without replacement")
            << QByteArray(R"({"power": nan})") << json << false << false << QJsonValue();
        // The replacement runs over the raw text before parsing and does not spare quoted strings:
        // "nan" becomes "0" and "is nan here" becomes "is 0 here", while "nano" is a longer word
        // and stays.
        QTest::newRow("nan words in texts")
            << QByteArray(R"({"a":"nano","b":"nan","c":"is nan here"})") << json << true << true
            << jsonValue(R"({"a":"nano","b":"0","c":"is 0 here"})");
        QTest::newRow("lookups keep texts")
            << QByteArray(R"({"b":"nan"})") << json << false << true << jsonValue(R"({"b":"nan"})");
        // Without a charset each byte becomes one character, so the two bytes C3 84 give U+00C3
        // and U+0084. The utf-8 row below reads the same bytes as the single character U+00C4.
        QTest::newRow("utf-8 bytes without charset read as latin-1")
            << QByteArray("{\"t\":\"\xC3\x84\"}") << json << true << true
            << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00C3\u0084")}});
        QTest::newRow("utf-8 charset")
            << QByteArray("{\"t\":\"\xC3\x84\"}") << QByteArray("application/json; charset=utf-8") << true
            << true << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00C4")}});
        QTest::newRow("charset name any case, quoted")
            << QByteArray("{\"t\":\"\xC3\x84\"}") << QByteArray("application/json;Charset=\"UTF-8\"") << true
            << true << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00C4")}});
        // The byte FF cannot occur in UTF-8. The reply is refused instead of being decoded with a
        // replacement character.
        QTest::newRow("invalid utf-8")
            << QByteArray("{\"t\":\"\xFF\"}") << QByteArray("text/plain; charset=utf-8") << true << false
            << QJsonValue();
        QTest::newRow("us-ascii") << QByteArray(R"({"t":"ok"})")
                                  << QByteArray("application/json; charset=us-ascii") << true << true
                                  << jsonValue(R"({"t":"ok"})");
        QTest::newRow("us-ascii with high byte")
            << QByteArray("{\"t\":\"\xC4\"}") << QByteArray("application/json; charset=US-ASCII") << true
            << false << QJsonValue();
        QTest::newRow("latin-1 charset")
            << QByteArray("{\"t\":\"\xC4\"}") << QByteArray("application/json; charset=iso-8859-1") << true
            << true << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00C4")}});
        // The name utf8 without its hyphen is not taken as UTF-8 and gets the same treatment as no
        // charset at all.
        QTest::newRow("unknown charset is latin-1")
            << QByteArray("{\"t\":\"\xC3\x84\"}") << QByteArray("application/json; charset=utf8") << true
            << true << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00C3\u0084")}});
        QTest::newRow("missing header") << QByteArray("{\"t\":\"\xFF\"}") << QByteArray() << true << true
                                        << QJsonValue(QJsonObject{{"t", QString::fromUtf16(u"\u00FF")}});
        QTest::newRow("not json") << QByteArray("Timeout") << json << true << false << QJsonValue();
        QTest::newRow("empty body") << QByteArray() << json << true << false << QJsonValue();
        // Wrapped in brackets, as jsonValue does, this text would parse as an array of two. The
        // row makes sure a reply holds exactly one value.
        QTest::newRow("two values") << QByteArray("1,2") << json << true << false << QJsonValue();
        QTest::newRow("trailing garbage") << QByteArray("{} x") << json << true << false << QJsonValue();
        // Bare numbers and texts are accepted at the top level, also with spaces around them.
        QTest::newRow("bare number") << QByteArray(" 42 ") << json << true << true << QJsonValue(42);
        QTest::newRow("bare text") << QByteArray("\"hi\"") << json << true << true << QJsonValue("hi");
        QTest::newRow("array") << QByteArray("[1,2]") << json << true << true << jsonValue("[1,2]");
        QTest::newRow("missing-figure value kept")
            << QByteArray(R"({"power":2147483647,"current":-1})") << json << true << true
            << jsonValue(R"({"power":2147483647,"current":-1})");
    }
    void decode() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, replaceNan);
        QFETCH(bool, ok);
        QFETCH(QJsonValue, expected);
        const Result<DecodedReply> reply = decodeReply(body, contentType, replaceNan);
        // A mismatch ends the test here, so below this point ok also tells which side of the
        // result may be read: the value on success, the error on failure.
        QCOMPARE(reply.has_value(), ok);
        if (ok)
            QCOMPARE(reply->value, expected);
        else
            QVERIFY(!reply.error().isEmpty());
    }

    // The text step alone: any body, JSON or not, read by its charset.
    void replyText_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("expected");
        // The rows mix bytes, a flag and text, so they get a typed structure; the text-only helper
        // used by other tables would not fit.
        struct Row {
            const char* name;
            QByteArray body;
            QByteArray contentType;
            bool ok;
            QString expected;
        };
        // The byte order mark is a separate literal because a hex escape takes in all hex digits
        // that follow, and c, a and f are hex digits. The mark itself does not appear in the
        // decoded text. The three broken UTF-8 rows cover a wrong byte, a continuation byte with
        // no lead, and a lead byte cut off at the end.
        const Row rows[] = {
            {"not json is text too", "Timeout", "text/plain", true, QStringLiteral("Timeout")},
            {"latin-1 by default", "caf\xE9", {}, true, QString::fromUtf16(u"caf\u00E9")},
            {"utf-8", "caf\xC3\xA9", "text/html; charset=utf-8", true, QString::fromUtf16(u"caf\u00E9")},
            {"invalid utf-8", "caf\xE9", "text/html; charset=utf-8", false, {}},
            {"lone continuation byte", "caf\x80", "text/html; charset=utf-8", false, {}},
            {"truncated at the end", "caf\xC3", "text/html; charset=utf-8", false, {}},
            {"byte order mark",
             "\xEF\xBB\xBF"
             "caf\xC3\xA9",
             "text/html; charset=utf-8", true, QString::fromUtf16(u"caf\u00E9")},
            {"us-ascii with high byte", "caf\xE9", "text/plain; charset=us-ascii", false, {}},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << row.body << row.contentType << row.ok << row.expected;
    }
    void replyText() {
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, ok);
        QFETCH(QString, expected);
        const Result<QString> text = decodeReplyText(body, contentType);
        QCOMPARE(text.has_value(), ok);
        if (ok)
            QCOMPARE(*text, expected);
        else
            QVERIFY(text.error().contains(QLatin1String("bytes")));
    }

    // Each expected entry is the path of member names from the top of the reply down to one
    // missing figure, so {"sensor", "power"} means power inside sensor.
    void missingFiguresAreNoted_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QStringList>>("expected");
        struct Row {
            const char* name;
            const char* body;
            QList<QStringList> expected;
        };
        // Only the integer form of 2147483647 inside objects, at any depth shown, counts as
        // missing. The real 2147483647.0 is an ordinary reading, a text or a neighbouring number
        // does not match, and lists are not searched. A number that is the whole reply has no
        // member name, so no path is noted for it.
        const Row rows[] = {
            {"module figures", R"({"power":2147483647,"current":-1,"soc":2147483647})", {{"power"}, {"soc"}}},
            {"cloud figures",
             R"({"sensor":{"power":2147483647,"current":3},"ts":2147483647})",
             {{"sensor", "power"}, {"ts"}}},
            {"real is a figure", R"({"sensor":{"power":2147483647.0,"current":2.147483647e9}})", {}},
            {"nan replaced", R"({"power": nan, "current": 2147483647})", {{"current"}}},
            {"other numbers and types", R"({"a":-2147483647,"b":2147483646,"c":"2147483647","d":true})", {}},
            {"lists are not walked", R"({"a":[2147483647,{"b":2147483647}]})", {}},
            {"deeper objects", R"({"a":{"b":{"c":2147483647}}})", {{"a", "b", "c"}}},
            {"bare value", "2147483647", {}},
            {"list", "[2147483647]", {}},
        };
        for (const Row& row : rows)
            QTest::newRow(row.name) << QByteArray(row.body) << row.expected;
    }
    void missingFiguresAreNoted() {
        QFETCH(QByteArray, body);
        QFETCH(QList<QStringList>, expected);
        // Replacement is switched on because one row holds a bare nan. It becomes 0 and is not
        // noted, which leaves only current in that row.
        const Result<DecodedReply> reply = decodeReply(body, "application/json", true);
        QVERIFY(reply);
        QCOMPARE(reply->missingFigures, expected);
        // The value itself keeps the number at every noted place; replacing it is the poller's rule.
        for (const QStringList& path : expected) {
            // Follows the path one name at a time. A wrong name leads to an undefined value, whose
            // integer reading is 0, so the comparison below would fail.
            QJsonValue figure = reply->value;
            for (const QString& name : path)
                figure = figure[name];
            QCOMPARE(figure.toInteger(), kMissingFigure);
        }
    }

    void dataTime_data() {
        QTest::addColumn<QJsonObject>("reply");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QDateTime>("expectedUtc");
        // The texts end in Z, so they are read as UTC whatever the local zone; the format takes
        // them with or without milliseconds.
        const auto utc = [](const char* text) {
            return QDateTime::fromString(QLatin1String(text), Qt::ISODateWithMs);
        };
        const Outcome none = Outcome::none;
        const Outcome time = Outcome::time;
        const Outcome failed = Outcome::failed;
        QTest::newRow("no ts") << QJsonObject{{"sensor", QJsonObject{}}} << none << QDateTime();
        // An integer is taken as seconds since the epoch: 1714564800 is noon UTC on 1 May 2024.
        // Zero and negative numbers are valid too, -86400 being exactly one day before the epoch.
        QTest::newRow("integer counts seconds")
            << QJsonObject{{"ts", 1714564800}} << time << utc("2024-05-01T12:00:00Z");
        QTest::newRow("integer zero") << QJsonObject{{"ts", 0}} << time << utc("1970-01-01T00:00:00Z");
        QTest::newRow("negative integer")
            << QJsonObject{{"ts", -86400}} << time << utc("1969-12-31T00:00:00Z");
        QTest::newRow("real number") << QJsonObject{{"ts", 1.5}} << none << QDateTime();
        // An integer too large for a date is a failure, not a missing time. In milliseconds this
        // one would be 10^19, beyond the roughly 9.2 * 10^18 that qint64 holds. The real 1e16
        // below gives no time and no error, because its kind rules it out before its size matters.
        QTest::newRow("integer out of range")
            << QJsonObject{{"ts", qint64(10'000'000'000'000'000)}} << failed << QDateTime();
        QTest::newRow("real out of range") << QJsonObject{{"ts", 1e16}} << none << QDateTime();
        QTest::newRow("space separated text is utc")
            << QJsonObject{{"ts", "2024-05-01 12:00:00"}} << time << utc("2024-05-01T12:00:00Z");
        QTest::newRow("milliseconds")
            << QJsonObject{{"ts", "2024-05-01 12:00:00.250"}} << time << utc("2024-05-01T12:00:00.250Z");
        QTest::newRow("iso text without zone is utc")
            << QJsonObject{{"ts", "2024-05-01T12:00:00"}} << time << utc("2024-05-01T12:00:00Z");
        // The offset in the text wins over the UTC default: 12:00 at +02:00 is 10:00 UTC.
        QTest::newRow("zone offset, second reading")
            << QJsonObject{{"ts", "2024-05-01T12:00:00+02:00"}} << time << utc("2024-05-01T10:00:00Z");
        QTest::newRow("zone offset with a space")
            << QJsonObject{{"ts", "2024-05-01 12:00:00+02:00"}} << time << utc("2024-05-01T10:00:00Z");
        QTest::newRow("utc designator")
            << QJsonObject{{"ts", "2024-05-01T12:00:00Z"}} << time << utc("2024-05-01T12:00:00Z");
        QTest::newRow("basic format")
            << QJsonObject{{"ts", "20240501T120000Z"}} << time << utc("2024-05-01T12:00:00Z");
        // Unlike text with a time of day, a bare date is read in the local zone. Midnight on 1 May
        // at UTC+5:30 is 18:30 UTC on 30 April, so this row depends on the zone set in
        // initTestCase.
        QTest::newRow("date only is local midnight")
            << QJsonObject{{"ts", "2024-05-01"}} << time << utc("2024-04-30T18:30:00Z");
        QTest::newRow("garbage text") << QJsonObject{{"ts", "yesterday"}} << none << QDateTime();
        QTest::newRow("empty text") << QJsonObject{{"ts", ""}} << none << QDateTime();
        QTest::newRow("boolean") << QJsonObject{{"ts", true}} << none << QDateTime();
        QTest::newRow("null") << QJsonObject{{"ts", QJsonValue::Null}} << none << QDateTime();
        QTest::newRow("object") << QJsonObject{{"ts", QJsonObject{}}} << none << QDateTime();
    }
    void dataTime() {
        QFETCH(QJsonObject, reply);
        QFETCH(Outcome, outcome);
        QFETCH(QDateTime, expectedUtc);
        const Result<std::optional<QDateTime>> result = readDataTime(reply);
        QCOMPARE(outcomeOf(result), outcome);
        if (outcome == Outcome::time) {
            // Comparing two QDateTime values compares moments, so the check below would pass for a
            // UTC result as well. That the time is given in local terms has to be tested
            // separately.
            QCOMPARE((*result)->timeSpec(), Qt::LocalTime);
            QCOMPARE((*result)->toUTC(), expectedUtc.toUTC());
        }
        if (outcome == Outcome::failed)
            QVERIFY(!result.error().isEmpty());
    }

    // From the wire, where 1714564800 and 1714564800.0 differ: only the integer form is a time
    // stamp, a real number falls back to none however whole it is.
    void dataTimeFromTheWire_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Outcome>("outcome");
        QTest::addColumn<QDateTime>("expectedUtc");
        const QDateTime may1 = QDateTime::fromString(QStringLiteral("2024-05-01T12:00:00Z"), Qt::ISODate);
        QTest::newRow("integer") << QByteArray(R"({"ts": 1714564800})") << Outcome::time << may1;
        // Passing through decodeReply must not lose the way the number was written: a trailing .0
        // or an exponent makes it a real, although its value equals the integer above.
        QTest::newRow("whole-number real")
            << QByteArray(R"({"ts": 1714564800.0})") << Outcome::none << QDateTime();
        QTest::newRow("exponent form")
            << QByteArray(R"({"ts": 1.7145648e9})") << Outcome::none << QDateTime();
        QTest::newRow("fraction") << QByteArray(R"({"ts": 1714564800.5})") << Outcome::none << QDateTime();
        QTest::newRow("zero real") << QByteArray(R"({"ts": 0.0})") << Outcome::none << QDateTime();
        QTest::newRow("integer out of range")
            << QByteArray(R"({"ts": 10000000000000000})") << Outcome::failed << QDateTime();
        // Only the ts at the top level decides; a real of the same name inside sensor does not
        // spoil it.
        QTest::newRow("real in a figure only")
            << QByteArray(R"({"ts": 1714564800, "sensor": {"ts": 1.0}})") << Outcome::time << may1;
        QTest::newRow("text") << QByteArray(R"({"ts": "2024-05-01 12:00:00"})") << Outcome::time << may1;
    }
    void dataTimeFromTheWire() {
        QFETCH(QByteArray, body);
        QFETCH(Outcome, outcome);
        QFETCH(QDateTime, expectedUtc);
        const Result<DecodedReply> reply = decodeReply(body, "application/json", true);
        QVERIFY(reply);
        // Hands over the whole decoded reply, not just a JSON object as dataTime does, so both
        // ways of calling readDataTime are covered.
        const Result<std::optional<QDateTime>> result = readDataTime(*reply);
        QCOMPARE(outcomeOf(result), outcome);
        if (outcome == Outcome::time)
            QCOMPARE((*result)->toUTC(), expectedUtc.toUTC());
    }

    // Checks the clock reading itself, not only the moment: 12:00 UTC plus 5:30 is 17:30 on the
    // same day. It holds only in the zone chosen in initTestCase.
    void dataTimeIsLocal() {
        const Result<std::optional<QDateTime>> result =
            readDataTime(QJsonObject{{"ts", "2024-05-01 12:00:00"}});
        QVERIFY(result && *result);
        QCOMPARE((*result)->time(), QTime(17, 30));
        QCOMPARE((*result)->date(), QDate(2024, 5, 1));
    }
};

// Runs the tests with a core application and no display. The moc file is included after it because
// a Q_OBJECT class defined in a source file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestProtocol)
#include "test_protocol.moc"
