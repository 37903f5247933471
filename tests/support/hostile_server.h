#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <chrono>

class QTcpSocket;

// An HTTP server on 127.0.0.1 (port chosen by the system) that misbehaves on purpose, as a
// broken module firmware or a hostile server might. Every connection gets the behaviour set
// when it arrives; the request head is read first (up to its blank line).
class HostileServer final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(HostileServer)
public:
    enum class Behaviour {
        endlessBody,  // 200 with no length, then body bytes as fast as the socket takes them
        drip,         // 200 with a Content-Length, then one body byte every dripInterval
        hugeHeader,   // a status line, then one header line that never ends
        cutBody,      // 200 announcing declaredLength, sends `body` (shorter), then closes
        cutChunked,   // 200 chunked, sends `body` as one chunk, closes before the last chunk
        completeBody, // 200 with the true Content-Length and `body` (the control case)
        closedBody,   // 200 with no length, sends `body` whole, then closes (the end of the body)
        chunkedBody,  // 200 chunked, sends `body` whole in chunks of 1000 bytes and the last chunk
        refuse,       // closes the listener: connections are refused
        raw,          // sends `body` as the whole reply (head and all), then closes
        rawOpen,      // sends `body` as the whole reply and leaves the connection open
    };

    explicit HostileServer(Behaviour behaviour, QObject* parent = nullptr);
    ~HostileServer() override;

    bool listen();
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;
    quint16 port() const { return m_port; }

    void setBody(QByteArray body) { m_body = std::move(body); }
    // Status and Content-Type of completeBody's reply (200, application/json); an empty type
    // leaves the header out.
    void setStatus(int status) { m_status = status; }
    void setContentType(QByteArray contentType) { m_contentType = std::move(contentType); }
    void setDeclaredLength(qint64 length) { m_declaredLength = length; }
    void setDripInterval(std::chrono::milliseconds interval) { m_dripInterval = interval; }

    // Bytes written to all connections so far (body and header filler).
    qint64 bytesSent() const { return m_bytesSent; }
    int connections() const { return m_connections; }
    // Body bytes the drip has sent so far.
    int dripped() const { return m_dripped; }
    // The head of the last request read (request line and headers).
    QByteArray lastRequestHead() const { return m_lastRequestHead; }

private:
    void onConnection();
    void onReadable(QTcpSocket* socket);
    void feed(QTcpSocket* socket);
    void write(QTcpSocket* socket, const QByteArray& bytes);

    Behaviour m_behaviour;
    QTcpServer m_server;
    quint16 m_port = 0;
    QByteArray m_body = QByteArrayLiteral(R"({"sensor":{"state_of_charge":55,"current":3.5}})");
    int m_status = 200;
    QByteArray m_contentType = QByteArrayLiteral("application/json");
    QByteArray m_lastRequestHead;
    qint64 m_declaredLength = 4096;
    std::chrono::milliseconds m_dripInterval{50};
    qint64 m_bytesSent = 0;
    int m_connections = 0;
    int m_dripped = 0;
};
