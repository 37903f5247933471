/*
 * Builds the request addresses for the cloud server and the modules, and turns reply bodies into
 * JSON values and data times. A body passes through the stages in a fixed order: the Content-Type
 * header picks the charset, the bytes are checked or transcoded to UTF-8, nan words are replaced
 * if asked for, and the result is parsed. decodeReply then looks at the parser's own object for
 * what the Qt value cannot show, and readDataTime relies on that note. The functions keep no state
 * between calls, and bad input comes back as a failure or as no value.
 */
#include "core/telemetry/protocol.h"

#include "core/platform/json.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QTimeZone>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

namespace telemetry {

QString chooseDashboardDnsAddress(const QString& dnsUrl, const QString& globalCustomDns) {
    return dnsUrl.trimmed().isEmpty() ? globalCustomDns : dnsUrl;
}

QString normalizeDnsAddress(const QString& address) {
    QString result = address;
    if (!result.startsWith(QLatin1String("http://")) && !result.startsWith(QLatin1String("https://")))
        result.prepend(QLatin1String("http://"));
    // The address builders below start their own part with "/" or ":", so a slash left here would
    // be doubled or stand before the port. A second trailing slash stays.
    if (result.endsWith(QLatin1Char('/')))
        result.chop(1);
    return result;
}

QString cloudDataUrl(const QString& baseUrl, const QString& token, const QString& uniqueCode,
                     qint64 refreshMs) {
    return baseUrl + QLatin1String("/data.php?token=") + token + QLatin1String("&unique_code=") + uniqueCode +
           QLatin1String("&refresh=") + QString::number(refreshMs);
}

QString moduleSummaryDataUrl(const QString& normalizedDns, const QString& uniqueCode, qint64 refreshMs) {
    return normalizedDns +
           QLatin1String("/data?fields=state_of_charge,total_voltage,current,power&unique_code=") +
           uniqueCode + QLatin1String("&refresh=") + QString::number(refreshMs);
}

// The port is put right behind the address, so normalizedDns must have no port or path of its own;
// normalizeDnsAddress removes neither.
QString moduleDetailDataUrl(const QString& normalizedDns, qint64 refreshMs) {
    return normalizedDns + QLatin1String(":7000/data?refresh=") + QString::number(refreshMs);
}

QString cloudParametersUrl(const QString& baseUrl, const QString& token, const QString& uniqueCode,
                           qint64 refreshMs) {
    return baseUrl + QLatin1String("/para.php?token=") + token + QLatin1String("&unique_code=") + uniqueCode +
           QLatin1String("&refresh=") + QString::number(refreshMs);
}

QString moduleDataUrl(const QString& normalizedDns, qint64 refreshMs) {
    return normalizedDns + QLatin1String("/data?refresh=") + QString::number(refreshMs);
}

QString redactToken(const QString& url) {
    static const QLatin1String kName("token=");
    static const QLatin1String kMask("***");
    QString result = url;
    const qsizetype query = result.indexOf(QLatin1Char('?'));
    if (query < 0)
        return result;
    // Walk the parameters; a value runs up to the next '&' (a '#' inside a token must not leak).
    qsizetype start = query + 1;
    // start may equal the size when the address ends in "?" or "&"; the slice is then empty,
    // matches nothing, and the next step ends the loop. The name is compared at the start of a
    // parameter, so "mytoken=" is left alone.
    while (start <= result.size()) {
        qsizetype end = result.indexOf(QLatin1Char('&'), start);
        if (end < 0)
            end = result.size();
        if (QStringView(result).sliced(start, end - start).startsWith(kName)) {
            const qsizetype valueStart = start + kName.size();
            result.replace(valueStart, end - valueStart, kMask);
            // The mask may differ in length from the value, so end has to move with it. In
            // "?token=abcdef&x=1" the value starts at 7 and its "&" stands at 13; after the
            // replacement the "&" stands at 10, and the walk goes on from 11.
            end = valueStart + kMask.size();
        }
        start = end + 1;
    }
    return result;
}

namespace {
// A word character of the nan rule: an ASCII letter, digit or underscore. Every byte of a
// character outside ASCII is 0x80 or above in UTF-8, so none of them is one.
bool isWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
} // namespace

// Copies lazily: result stays null until the first match, which is also how the end of the
// function knows that nothing was replaced. Each match appends the untouched run before it and a
// "0". For {"a":nan} that is bytes 0 to 4, then "0", with copied at 8, and the closing brace
// follows as the tail.
QByteArray replaceNanWords(const QByteArray& utf8) {
    const char* data = utf8.constData();
    const qsizetype size = utf8.size();
    QByteArray result;
    qsizetype copied = 0; // bytes of utf8 already in result
    for (qsizetype i = 0; i + 3 <= size; ++i) {
        // 0x20 folds the case of ASCII letters (and only of them, for 'n' and 'a').
        if ((data[i] | 0x20) != 'n' || (data[i + 1] | 0x20) != 'a' || (data[i + 2] | 0x20) != 'n')
            continue;
        // Both neighbours are looked at only if they exist, so a word at either end of the text
        // counts as bounded. "nano" and "_nan" stay, while "-nan" becomes "-0", which is still a
        // JSON number.
        if ((i > 0 && isWordByte(data[i - 1])) || (i + 3 < size && isWordByte(data[i + 3])))
            continue;
        // Each replacement shortens the text by two bytes, so the input's size is enough for the
        // whole result.
        if (result.isNull())
            result.reserve(size);
        result.append(data + copied, i - copied).append('0');
        copied = i + 3;
        // Together with the loop's own step this moves past the three bytes just replaced.
        i += 2;
    }
    if (result.isNull())
        return utf8;
    result.append(data + copied, size - copied);
    return result;
}

namespace {

enum class Charset { utf8, usAscii, latin1 };

// The first part is the media type, so the search starts at the second. The first charset
// parameter decides, and later ones are not read. Names and values are compared without regard to
// case or surrounding space: `text/html; Charset="UTF-8"` gives utf8.
Charset charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset")
            continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // The size check keeps a lone quotation mark from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2).trimmed();
        value = value.toLower();
        if (value == "utf-8")
            return Charset::utf8;
        if (value == "us-ascii")
            return Charset::usAscii;
        // Any other name ends here, also a near miss such as "utf8" without the hyphen, whose body
        // is then read as Latin-1.
        return Charset::latin1;
    }
    return Charset::latin1;
}

// char may be signed, in which case bytes from 0x80 up would compare as negative and pass; hence
// the cast. An empty body counts as ASCII.
bool isAscii(const QByteArray& bytes) {
    return std::all_of(bytes.cbegin(), bytes.cend(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The body as UTF-8: the same bytes when they already are (no copy), Latin-1 transcoded.
std::optional<QByteArray> utf8Bytes(const QByteArray& body, Charset charset) {
    switch (charset) {
    case Charset::utf8:
        if (!QByteArrayView(body).isValidUtf8())
            return std::nullopt;
        return body;
    case Charset::usAscii:
        if (!isAscii(body))
            return std::nullopt;
        return body;
    case Charset::latin1:
        break;
    }
    // ASCII bytes are the same in both encodings. Any other Latin-1 byte becomes two, 0xE9 for
    // example becoming 0xC3 0xA9. Every byte is a Latin-1 character, so this branch cannot fail.
    return isAscii(body) ? body : QString::fromLatin1(body).toUtf8();
}

const char* charsetName(Charset charset) {
    switch (charset) {
    case Charset::utf8:
        return "utf-8";
    case Charset::usAscii:
        return "us-ascii";
    case Charset::latin1:
        break;
    }
    return "iso-8859-1";
}

} // namespace

namespace {

// Walks nested objects depth first, with path holding the names down to the current one. For
// {"sensor":{"power":2147483647}} path is {"sensor"} during the inner call, which adds
// {"sensor","power"} to found. Arrays are not entered. The integer test comes before the
// comparison because 2147483647.0 would compare equal too.
void collectMissingFigures(const nlohmann::json& object, QStringList& path, QList<QStringList>& found) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        const nlohmann::json& value = it.value();
        if (value.is_object()) {
            path.append(QString::fromStdString(it.key()));
            collectMissingFigures(value, path, found);
            // Undoes the append above; otherwise the next sibling would be reported under this
            // object's name.
            path.removeLast();
        } else if (value.is_number_integer() && value == kMissingFigure) {
            found.append(path + QStringList{QString::fromStdString(it.key())});
        }
    }
}

} // namespace

Result<QByteArray> decodeReplyUtf8(const QByteArray& body, const QByteArray& contentTypeHeader) {
    const Charset charset = charsetOf(contentTypeHeader);
    std::optional<QByteArray> utf8 = utf8Bytes(body, charset);
    if (!utf8)
        return failure(
            QStringLiteral("Invalid %1 bytes in the reply body").arg(QLatin1String(charsetName(charset))));
    return std::move(*utf8);
}

Result<QString> decodeReplyText(const QByteArray& body, const QByteArray& contentTypeHeader) {
    const Result<QByteArray> utf8 = decodeReplyUtf8(body, contentTypeHeader);
    if (!utf8)
        return failure(utf8.error());
    // A byte order mark opens no text.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    // decodeReplyUtf8 has already checked or transcoded the bytes, so the decoder meets no invalid
    // sequence here.
    return QString(decoder.decode(*utf8));
}

Result<nlohmann::json> parseReply(const QByteArray& body, const QByteArray& contentTypeHeader,
                                  bool replaceNan) {
    const Result<QByteArray> utf8 = decodeReplyUtf8(body, contentTypeHeader);
    if (!utf8)
        return failure(utf8.error());
    // The replacement has to come before the parser, since a bare nan is not JSON.
    return parseJson(replaceNan ? replaceNanWords(*utf8) : *utf8);
}

Result<DecodedReply> decodeReply(const QByteArray& body, const QByteArray& contentTypeHeader,
                                 bool replaceNan) {
    const Result<nlohmann::json> json = parseReply(body, contentTypeHeader, replaceNan);
    if (!json)
        return failure(json.error());
    DecodedReply reply;
    reply.value = toQJsonValue(*json);
    // A scalar or an array has no members to look at, so its missingFigures stays empty and
    // realTimeStamp stays false.
    if (json->is_object()) {
        QStringList path;
        collectMissingFigures(*json, path, reply.missingFigures);
        const auto ts = json->find("ts");
        reply.realTimeStamp = ts != json->end() && ts->is_number_float();
    }
    return reply;
}

namespace {

// Times further than 100 million days from the epoch are not representable as data times.
constexpr qint64 kMaxEpochSeconds = 8'640'000'000'000;

// Qt's ISO reader takes the extended format only; the basic one (20240501T120000Z) is rewritten.
QDateTime parseIsoDateTime(const QString& text) {
    QDateTime result = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (result.isValid())
        return result;
    static const QRegularExpression kBasic(QStringLiteral(
        "^(\\d{4})(\\d\\d)(\\d\\d)T(\\d\\d)(\\d\\d)?(\\d\\d)?([.,]\\d+)?(Z|[+-]\\d\\d(?:\\d\\d)?)?$"));
    const QRegularExpressionMatch match = kBasic.match(text);
    if (!match.hasMatch())
        return {};
    // Hours may stand alone: 20240501T12Z becomes 2024-05-01T12:00Z, the missing minutes filled in
    // because the extended form needs them.
    QString extended = match.captured(1) + u'-' + match.captured(2) + u'-' + match.captured(3) + u'T' +
                       match.captured(4) + u':' +
                       (match.hasCaptured(5) ? match.captured(5) : QStringLiteral("00"));
    // A fraction is accepted only behind seconds. 20240501T1200.5Z would be a fraction of a minute
    // and gives an invalid time.
    if (match.hasCaptured(6))
        extended += u':' + match.captured(6) + match.captured(7);
    else if (match.hasCaptured(7))
        return {};
    const QString zone = match.captured(8);
    // Five characters mean a zone such as +0200, which needs its colon: +02:00. "Z", "+02" and an
    // empty zone are passed on as they are.
    extended += zone.size() == 5 ? zone.left(3) + u':' + zone.mid(3) : zone;
    return QDateTime::fromString(extended, Qt::ISODateWithMs);
}

} // namespace

Result<std::optional<QDateTime>> readDataTime(const QJsonObject& reply) {
    const QJsonValue ts = reply.value(QLatin1String("ts"));
    if (ts.isDouble()) {
        // Only the integer form counts seconds: a real number is no time stamp. Qt tells the two
        // apart only through the variant, and not at all for a whole-number real in an object.
        if (ts.toVariant().typeId() != QMetaType::LongLong)
            return std::nullopt;
        const qint64 seconds = ts.toInteger();
        // Both signs are checked before the conversion, and the limit itself is still accepted. In
        // milliseconds it is 8.64e15, which fits a qint64.
        if (seconds > kMaxEpochSeconds || seconds < -kMaxEpochSeconds)
            return failure(QStringLiteral("Time stamp out of range: %1").arg(seconds));
        return QDateTime::fromSecsSinceEpoch(seconds).toLocalTime();
    }
    if (!ts.isString())
        return std::nullopt;

    const QString text = ts.toString();
    QString utcText = text;
    // Only the first space is changed, so "2024-05-01 12:00:00" is tried as 2024-05-01T12:00:00Z.
    const qsizetype space = utcText.indexOf(u' ');
    if (space >= 0)
        utcText[space] = u'T';
    utcText += u'Z';
    QDateTime time = parseIsoDateTime(utcText);
    // A text with its own zone fails the first try: 20240501T120000+0200 with the added Z fits
    // neither form. The second try therefore takes the text exactly as it came.
    if (!time.isValid())
        time = parseIsoDateTime(text);
    if (!time.isValid())
        return std::nullopt;
    return time.toLocalTime();
}

Result<std::optional<QDateTime>> readDataTime(const DecodedReply& reply) {
    if (reply.realTimeStamp)
        return std::nullopt;
    // A reply that is no object gives an empty one here, and so no time rather than a failure.
    return readDataTime(reply.value.toObject());
}

} // namespace telemetry
