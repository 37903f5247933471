/*
 * Turns raw bytes into an HttpRequest and an HttpReply back into bytes, without touching a socket.
 * RequestParser collects the head up to its blank line, parses it once, then counts body bytes
 * until the announced length is reached. A failed check stores a status and a reason in the
 * request and ends parsing for good. The query helpers work on the text as sent, so splitting
 * comes before decoding.
 */
#include "sim/http_wire.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <optional>
#include <tl/expected.hpp>

namespace zsim {

namespace {
// The value of a Content-Length header: digits only, at most 18 of them, and the same in every
// Content-Length header of the request (`earlier` is the one read before, if any).
tl::expected<qint64, QString> contentLength(const QByteArray& value, std::optional<qint64> earlier) {
    // 18 digits always fit a qint64, so the conversion cannot overflow. A sign, a blank or a list
    // such as "5, 5" fails the digit test.
    bool digits = !value.isEmpty() && value.size() <= 18;
    for (char c : value)
        digits = digits && c >= '0' && c <= '9';
    // Repeats are compared as numbers: "10" and "010" agree, "10" and "11" do not.
    if (!digits || (earlier && value.toLongLong() != *earlier))
        return tl::make_unexpected(QStringLiteral("malformed Content-Length"));
    return value.toLongLong();
}
} // namespace

bool HttpRequest::hasQuery(const QString& key) const {
    for (const auto& [k, v] : query)
        if (k == key)
            return true;
    return false;
}

// The first match wins. A key sent without a value, as in "?a", yields an empty text and not the
// fallback.
QString HttpRequest::queryValue(const QString& key, const QString& fallback) const {
    for (const auto& [k, v] : query)
        if (k == key)
            return v;
    return fallback;
}

// The comparison is exact, so a name with capitals finds nothing: parseHead() stores names in
// lower case.
QByteArray HttpRequest::header(const QByteArray& lowerCaseName) const {
    for (const auto& [k, v] : headers)
        if (k == lowerCaseName)
            return v;
    return {};
}

QString HttpRequest::maskedQuery() const {
    return maskTokenInQuery(rawQuery);
}

HttpReply HttpReply::json(const QJsonValue& value, int status) {
    HttpReply r;
    r.status = status;
    if (value.isArray())
        r.body = QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
    else
        r.body = QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
    return r;
}

HttpReply HttpReply::text(const QByteArray& body, int status, const QByteArray& contentType) {
    HttpReply r;
    r.status = status;
    r.contentType = contentType;
    r.body = body;
    return r;
}

QByteArray HttpReply::serialize() const {
    QByteArray out;
    out.reserve(body.size() + 200);
    out += "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    out += "Server: zelvion-sim\r\n";
    if (!contentType.isEmpty())
        out += "Content-Type: " + contentType + "\r\n";
    // Counts bytes of the encoded body, not characters.
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 408:
        return "Request Timeout";
    case 411:
        return "Length Required";
    case 413:
        return "Payload Too Large";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        // Keeps the status line well formed for a code not listed above.
        return "Status";
    }
}

// Keeps order and duplicates. "a=1%2B2&b&&c=x+y" gives a = "1+2", b = "" and c = "x y"; the empty
// part is skipped.
QList<std::pair<QString, QString>> parseFormEncoded(const QByteArray& text) {
    QList<std::pair<QString, QString>> out;
    for (const QByteArray& part : text.split('&')) {
        if (part.isEmpty())
            continue;
        // Only the first '=' separates, so "a=b=c" has the value "b=c".
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        QByteArray value = eq < 0 ? QByteArray() : part.mid(eq + 1);
        // Has to come before percent-decoding, or a plus sent as "%2B" would turn into a blank
        // too.
        key.replace('+', ' ');
        value.replace('+', ' ');
        out.append({QString::fromUtf8(QByteArray::fromPercentEncoding(key)),
                    QString::fromUtf8(QByteArray::fromPercentEncoding(value))});
    }
    return out;
}

// "token=abc&unique_code=1" becomes "token=***&unique_code=1". The other parts stay exactly as
// sent, empty ones included.
QString maskTokenInQuery(const QByteArray& rawQuery) {
    QList<QByteArray> parts = rawQuery.split('&');
    for (QByteArray& part : parts) {
        const qsizetype eq = part.indexOf('=');
        QByteArray key = eq < 0 ? part : part.left(eq);
        // Decodes the name as parseFormEncoded() does, so "%74oken=abc" is also recognised and
        // becomes "%74oken=***".
        key.replace('+', ' ');
        if (QByteArray::fromPercentEncoding(key) == "token")
            part = part.left(eq < 0 ? part.size() : eq) + "=***";
    }
    return QString::fromLatin1(parts.join('&'));
}

RequestParser::RequestParser(qsizetype maxHeadBytes, qint64 maxBodyBytes)
    : m_maxHead(maxHeadBytes), m_maxBody(maxBodyBytes) {}

// The rejection is final, since feed() does nothing once the status has left needMore. Fields
// parsed so far stay in the request, and its body is still empty.
RequestParser::Status RequestParser::reject(int status, const QString& reason) {
    m_request.rejectStatus = status;
    m_request.rejectReason = reason;
    m_buffer.clear();
    m_status = Status::rejected;
    return m_status;
}

RequestParser::Status RequestParser::feed(const QByteArray& bytes) {
    if (m_status != Status::needMore)
        return m_status; // anything after a complete request is ignored
    if (!m_headDone) {
        m_buffer += bytes;
        qsizetype end = m_buffer.indexOf("\r\n\r\n");
        qsizetype skip = 4;
        const qsizetype bareEnd = m_buffer.indexOf("\n\n");
        // Bare line feeds are accepted as well. Whichever blank line comes first ends the head, so
        // a "\n\n" inside the body is not mistaken for it.
        if (bareEnd >= 0 && (end < 0 || bareEnd < end)) {
            end = bareEnd;
            skip = 2;
        }
        if (end < 0) {
            // Without this a client that never sends the blank line could make the buffer grow
            // without end.
            if (m_buffer.size() > m_maxHead)
                return reject(431, QStringLiteral("request head larger than %1 bytes").arg(m_maxHead));
            return m_status;
        }
        // The blank line may arrive in the same chunk that exceeds the cap, a case the check above
        // does not see.
        if (end > m_maxHead)
            return reject(431, QStringLiteral("request head larger than %1 bytes").arg(m_maxHead));
        const QByteArray head = m_buffer.left(end);
        QByteArray rest = m_buffer.mid(end + skip);
        m_buffer.clear();
        m_headDone = true;
        if (parseHead(head) == Status::rejected)
            return m_status;
        // Without a Content-Length the length is 0: the body stays empty and the request is
        // complete at once.
        m_request.body = rest.left(m_contentLength);
    } else {
        // Takes only what is still due: with 7 of 10 bytes received, a chunk of 5 adds 3 and the
        // rest is dropped.
        m_request.body += bytes.left(m_contentLength - m_request.body.size());
    }
    if (m_request.body.size() >= m_contentLength)
        m_status = Status::complete;
    return m_status;
}

RequestParser::Status RequestParser::parseHead(const QByteArray& head) {
    QList<QByteArray> lines = head.split('\n');
    // Removing one trailing carriage return per line lets both line endings through.
    for (QByteArray& line : lines)
        if (line.endsWith('\r'))
            line.chop(1);
    // Single blanks separate exactly three parts; a doubled blank adds an empty fourth and is
    // refused.
    const QList<QByteArray> requestLine = lines.value(0).split(' ');
    if (requestLine.size() != 3 || requestLine[0].isEmpty() || requestLine[1].isEmpty() ||
        !requestLine[2].startsWith("HTTP/1."))
        return reject(400, QStringLiteral("malformed request line"));
    for (char c : requestLine[0])
        if (c < 'A' || c > 'Z')
            return reject(400, QStringLiteral("malformed method"));
    m_request.method = requestLine[0];
    m_request.target = requestLine[1];
    QByteArray pathPart = m_request.target;
    // The query is cut off before decoding, so "%3F" in a path remains part of the path.
    const qsizetype q = pathPart.indexOf('?');
    if (q >= 0) {
        m_request.rawQuery = pathPart.mid(q + 1);
        pathPart.truncate(q);
    }
    if (pathPart.startsWith("http://") || pathPart.startsWith("https://"))
        pathPart = QUrl::fromEncoded(pathPart).path(QUrl::FullyEncoded).toLatin1();
    if (!pathPart.startsWith('/'))
        return reject(400, QStringLiteral("request target is not a path"));
    m_request.path = QString::fromUtf8(QByteArray::fromPercentEncoding(pathPart));
    m_request.query = parseFormEncoded(m_request.rawQuery);

    std::optional<qint64> earlierLength;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // Refuses a line without a colon as well as one with an empty name.
        if (colon <= 0)
            return reject(400, QStringLiteral("malformed header line"));
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        m_request.headers.append({name, value});
        // The body is framed by its length alone, so any Transfer-Encoding is refused, whatever
        // its value.
        if (name == "transfer-encoding")
            return reject(411, QStringLiteral("chunked bodies are not accepted; send Content-Length"));
        if (name == "content-length") {
            const tl::expected<qint64, QString> length = contentLength(value, earlierLength);
            if (!length)
                return reject(400, length.error());
            // Refused on the announced length, before any of the body is stored; a length equal to
            // the limit passes.
            if (*length > m_maxBody)
                return reject(413, QStringLiteral("body of %1 bytes is larger than the limit of %2 bytes")
                                       .arg(*length)
                                       .arg(m_maxBody));
            m_contentLength = *length;
            earlierLength = *length;
        }
    }
    // Still needMore: feed() decides whether the body is complete.
    return m_status;
}

} // namespace zsim
