#pragma once

#include "sim/http_wire.h"

#include <QHostAddress>
#include <QObject>
#include <functional>
#include <tl/expected.hpp>

class QTcpServer;
class QTcpSocket;

namespace zsim {

// A small HTTP/1.1 server on one address and port: one request per connection, replies
// always close the connection. It reads requests incrementally under hard size caps and asks
// its handler for a ReplyPlan, which may answer late, never answer, or drop the connection;
// this control over the socket is what the fault injection needs.
class HttpListener : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<ReplyPlan(const HttpRequest&)>;

    explicit HttpListener(Handler handler, QObject* parent = nullptr);
    ~HttpListener() override;

    // Listens on `address`:`port` (0 = chosen by the system). On failure returns why.
    tl::expected<void, QString> listen(const QHostAddress& address, quint16 port);
    void close(); // stops listening and closes every open connection

    QHostAddress address() const;
    quint16 port() const;
    bool isListening() const;

    void setMaxBodyBytes(qint64 bytes) { m_maxBody = bytes; }
    qint64 maxBodyBytes() const { return m_maxBody; }
    int openConnections() const;

    static constexpr qsizetype kMaxHeadBytes = 16 * 1024;
    static constexpr int kMaxConnections = 256;
    static constexpr int kRequestTimeLimitMs = 30'000; // to receive a whole request
    static constexpr int kLingerMs = 2'000;            // after the reply, for the client to close

private:
    void onNewConnection();

    Handler m_handler;
    QTcpServer* m_server = nullptr;
    qint64 m_maxBody = 64 * 1024;
};

} // namespace zsim
