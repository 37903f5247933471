#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

// A module's upgrade port for tests, on 127.0.0.1 (port chosen by the system): reads a request
// head and Content-Length bytes, then answers with `reply` and closes, or keeps the connection
// open when told to. Records everything it received.
class UploadListener final : public QObject {
    Q_OBJECT
public:
    enum class Ending { closeAfterReply, keepOpen };

    UploadListener() {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                m_socket = socket;
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
                connect(socket, &QTcpSocket::disconnected, this, [this] {
                    ++disconnections;
                    Q_EMIT closed();
                });
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }

    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nUpdate successful\n";
    Ending ending = Ending::closeAfterReply;
    QByteArray received; // head and body as they came
    int connections = 0;
    int disconnections = 0;

    qsizetype bodyStart() const { return received.indexOf("\r\n\r\n") + 4; }

Q_SIGNALS:
    void closed();

private:
    void onReadable(QTcpSocket* socket) {
        received += socket->readAll();
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (end < 0 || m_answered)
            return;
        const qsizetype lengthAt = received.indexOf("Content-Length: ");
        const qsizetype length =
            received.mid(lengthAt + 16, received.indexOf("\r\n", lengthAt) - lengthAt - 16).toLongLong();
        if (received.size() - (end + 4) < length)
            return;
        m_answered = true;
        socket->write(reply);
        if (ending == Ending::closeAfterReply)
            socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    bool m_answered = false;
};
