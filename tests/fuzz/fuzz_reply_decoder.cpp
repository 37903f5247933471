// A 200 reply as the dashboard's poll meets it: telemetry::decodeReply, then everything the poll
// does with the decoded reply (telemetry::takeDashboardFigures).
//
// The first byte chooses the Content-Type header, the nan flag and the connection method; the
// rest is the body. Its bits: 0-2 the header (kContentTypes; 7: the header is the text up to the
// first line break, the body what follows), 3 bare nan replaced, 4 a module reply (otherwise a
// cloud reply). Seeds stay readable: 'A' is a cloud reply in UTF-8, '9' a module reply in UTF-8
// with nan replaced, 'G' a cloud reply whose header line comes first.
#include "core/telemetry/dashboard_reply.h"
#include "core/telemetry/protocol.h"
#include "fuzz_support.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimeZone>
#include <array>

namespace {

QString pathText(const QStringList& path) {
    return path.join(QLatin1Char('/'));
}

void checkDecoded(const telemetry::DecodedReply& reply) {
    // Missing figures are members of objects, reached from the top-level object.
    FUZZ_CHECK(reply.missingFigures.isEmpty() || reply.value.isObject(),
               pathText(reply.missingFigures.first()));
    for (const QStringList& path : reply.missingFigures) {
        FUZZ_CHECK(!path.isEmpty(), QStringLiteral("empty path"));
        QJsonValue value = reply.value;
        for (const QString& name : path) {
            FUZZ_CHECK(value.isObject(), pathText(path));
            value = value.toObject().value(name);
        }
        FUZZ_CHECK(value.isDouble() && value.toInteger() == telemetry::kMissingFigure, pathText(path));
    }
}

// Checks what the poll took against the reply decoded as the poll decodes it (nan replaced).
void checkReading(const telemetry::DashboardReplyReading& reading,
                  const Result<telemetry::DecodedReply>& decoded, bool customDns, const QDateTime& now) {
    const QString code = QStringLiteral("10458");
    FUZZ_CHECK(!reading.logLines.isEmpty(), QStringLiteral("no log line"));
    if (!decoded) {
        FUZZ_CHECK(!reading.figures, QStringLiteral("figures from a reply that does not decode"));
        FUZZ_CHECK(reading.logLines == QStringList{QStringLiteral("[_fetch] JSON/Processing Error for %1: %2")
                                                       .arg(code, decoded.error())},
                   reading.logLines.join(u'\n'));
        return;
    }
    const QJsonObject top = decoded->value.toObject();
    const QJsonValue source = customDns ? decoded->value : top.value(QLatin1String("sensor"));
    if (!source.isObject() || source.toObject().isEmpty()) {
        FUZZ_CHECK(!reading.figures, QStringLiteral("figures from a reply without them"));
        FUZZ_CHECK(reading.logLines.size() == 1 &&
                       reading.logLines.first().startsWith(QStringLiteral("[_fetch] Warning: Unexpected ")),
                   reading.logLines.join(u'\n'));
        return;
    }
    // Through the decoded form, which knows a real number (900000E0) from an integer: Qt's object
    // holds a whole-number real as an integer.
    const Result<std::optional<QDateTime>> time = telemetry::readDataTime(*decoded);
    if (!time) {
        FUZZ_CHECK(!reading.figures, QStringLiteral("figures despite an unusable time stamp"));
        FUZZ_CHECK(reading.logLines == QStringList{QStringLiteral("[_fetch] JSON/Processing Error for %1: %2")
                                                       .arg(code, time.error())},
                   reading.logLines.join(u'\n'));
        return;
    }
    FUZZ_CHECK(reading.figures, reading.logLines.join(u'\n'));
    const telemetry::DashboardFigures& taken = *reading.figures;

    QDateTime expectedTime = time->value_or(now);
    if (expectedTime > now.addSecs(10 * 60))
        expectedTime = now;
    FUZZ_CHECK(taken.dataTime.isValid() && taken.dataTime == expectedTime,
               taken.dataTime.toString(Qt::ISODateWithMs) + QLatin1String(" != ") +
                   expectedTime.toString(Qt::ISODateWithMs));

    // The figures are the source's members, those written as the missing-figure integer set to
    // 0, each of those logged once, before the success line.
    const QJsonObject figures = source.toObject();
    const QStringList figuresPath = customDns ? QStringList() : QStringList{QStringLiteral("sensor")};
    QStringList expectedLines;
    QJsonObject expected = figures;
    for (auto it = figures.begin(); it != figures.end(); ++it) {
        if (decoded->missingFigures.contains(figuresPath + QStringList{it.key()})) {
            expected.insert(it.key(), 0);
            expectedLines
                << QStringLiteral("[_fetch] Sanitized sentinel value for key '%1' in %2").arg(it.key(), code);
        }
    }
    FUZZ_CHECK(taken.figures == telemetry::Figures(expected),
               QString::fromUtf8(QJsonDocument(taken.figures.toObject()).toJson(QJsonDocument::Compact)));
    // Member order is the parser's (keys by their UTF-8 bytes), which can differ from Qt's for
    // keys outside the Basic Multilingual Plane: compare the lines as a set, the success last.
    QStringList lines = reading.logLines;
    FUZZ_CHECK(!lines.isEmpty() && lines.takeLast() == QStringLiteral("[_fetch] Success for %1").arg(code),
               reading.logLines.join(u'\n'));
    lines.sort();
    expectedLines.sort();
    FUZZ_CHECK(lines == expectedLines, reading.logLines.join(u'\n'));
}

// The nan rule on bytes agrees with the same rule written as a regular expression on text, whose
// word boundaries are ASCII's.
void checkNanWords(const QByteArray& body) {
    if (!QByteArrayView(body).isValidUtf8())
        return;
    static const QRegularExpression kNan(QStringLiteral("\\bnan\\b"),
                                         QRegularExpression::CaseInsensitiveOption);
    QString text = QString::fromUtf8(body);
    text.replace(kNan, QStringLiteral("0"));
    const QByteArray replaced = telemetry::replaceNanWords(body);
    FUZZ_CHECK(QString::fromUtf8(replaced) == text, QString::fromUtf8(replaced));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    const std::uint8_t selector = data[0];
    const bool replaceNan = selector & 0x08;
    const bool customDns = selector & 0x10;
    QByteArray contentType;
    QByteArray body = fuzz::bytes(data + 1, size - 1);
    if ((selector & 0x07) == 7) {
        const qsizetype lineEnd = body.indexOf('\n');
        contentType = lineEnd < 0 ? body : body.left(lineEnd);
        body = lineEnd < 0 ? QByteArray() : body.mid(lineEnd + 1);
    } else {
        contentType = fuzz::kContentTypes[selector & 0x07];
    }

    checkNanWords(body);
    const Result<telemetry::DecodedReply> decoded = telemetry::decodeReply(body, contentType, replaceNan);
    if (decoded)
        checkDecoded(*decoded);
    else
        FUZZ_CHECK(!decoded.error().isEmpty(), QStringLiteral("failure without a reason"));

    // The poll always replaces bare nan words.
    const Result<telemetry::DecodedReply> polled =
        replaceNan ? decoded : telemetry::decodeReply(body, contentType, true);
    const QDateTime now(QDate(2024, 5, 1), QTime(12, 0), QTimeZone::utc());
    checkReading(telemetry::takeDashboardFigures(body, contentType, customDns, QStringLiteral("10458"), now),
                 polled, customDns, now);
    return 0;
}
