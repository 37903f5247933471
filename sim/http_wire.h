#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <utility>

namespace zsim {

// One parsed HTTP/1.x request as the simulator's listeners hand it to a service.
struct HttpRequest {
    QByteArray method;   // as sent, e.g. "GET"
    QByteArray target;   // the raw request target, e.g. "/data.php?token=...&unique_code=1"
    QString path;        // percent-decoded path, e.g. "/data.php"
    QByteArray rawQuery; // the query as sent, without the '?'
    QList<std::pair<QString, QString>> query;         // form-decoded ('+' is a blank)
    QList<std::pair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;
    QHostAddress localAddress;
    quint16 localPort = 0;
    // Non-zero when the listener refused the request before it was complete (400 malformed,
    // 411 no length, 413 too large, 431 head too large); rejectReason says why.
    int rejectStatus = 0;
    QString rejectReason;

    bool hasQuery(const QString& key) const;
    QString queryValue(const QString& key, const QString& fallback = {}) const;
    QByteArray header(const QByteArray& lowerCaseName) const;
    // The query with the value of every `token` parameter replaced by "***".
    QString maskedQuery() const;
};

// A complete reply. Every reply closes its connection.
struct HttpReply {
    int status = 200;
    QByteArray contentType = "application/json; charset=utf-8";
    QByteArray body;

    static HttpReply json(const QJsonValue& value, int status = 200);
    static HttpReply text(const QByteArray& body, int status,
                          const QByteArray& contentType = "text/plain; charset=utf-8");
    QByteArray serialize() const; // status line, headers, blank line, body
};

// What a listener does with a request: answer it (possibly late), keep the connection open
// and never answer, or close the connection without a reply.
struct ReplyPlan {
    enum class Action { reply, hang, drop };
    Action action = Action::reply;
    int delayMs = 0;
    HttpReply reply;
};

QByteArray reasonPhrase(int status);
// Decodes application/x-www-form-urlencoded text (also used for query strings).
QList<std::pair<QString, QString>> parseFormEncoded(const QByteArray& text);
// Replaces the value of every `token` parameter of a raw query by "***".
QString maskTokenInQuery(const QByteArray& rawQuery);

// Incremental HTTP/1.x request reader with hard caps on the head and the body. Feed it bytes
// as they arrive; it never throws and never grows past its caps.
class RequestParser {
public:
    enum class Status { needMore, complete, rejected };

    RequestParser(qsizetype maxHeadBytes, qint64 maxBodyBytes);
    Status feed(const QByteArray& bytes);
    Status status() const { return m_status; }
    const HttpRequest& request() const { return m_request; }
    HttpRequest& request() { return m_request; }

private:
    Status reject(int status, const QString& reason);
    Status parseHead(const QByteArray& head);

    qsizetype m_maxHead;
    qint64 m_maxBody;
    QByteArray m_buffer;
    bool m_headDone = false;
    qint64 m_contentLength = 0;
    Status m_status = Status::needMore;
    HttpRequest m_request;
};

} // namespace zsim
