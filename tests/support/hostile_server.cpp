/*
 * Answers each connection on a loopback port with one HTTP reply, sound or broken, chosen by the
 * behaviour given at construction. listen() must succeed before url() is of use; after that the
 * event loop drives the work. onConnection() wires up each socket, and onReadable() gathers the
 * request head and then writes the reply. Endless replies go on through feed() and the drip
 * through a timer. Progress for one connection is kept in properties on its socket, while the
 * counters and the last request head are shared by all.
 */
#include "support/hostile_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace {
// What an endless body or header is made of, written in pieces of this size while the socket
// has less than kHighWater bytes waiting.
const QByteArray kFiller(64 * 1024, ' ');
constexpr qint64 kHighWater = 256 * 1024;
} // namespace

HostileServer::HostileServer(Behaviour behaviour, QObject* parent) : QObject(parent), m_behaviour(behaviour) {
    connect(&m_server, &QTcpServer::newConnection, this, &HostileServer::onConnection);
}

HostileServer::~HostileServer() = default;

bool HostileServer::listen() {
    if (!m_server.listen(QHostAddress::LocalHost, 0))
        return false;
    // Read before the close below, because serverPort() returns 0 once the server has stopped
    // listening.
    m_port = m_server.serverPort();
    if (m_behaviour == Behaviour::refuse)
        m_server.close(); // the port was free a moment ago and nothing listens on it now
    return true;
}

QUrl HostileServer::url(const QString& pathAndQuery) const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(pathAndQuery));
}

void HostileServer::onConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        ++m_connections;
        // The signal comes from the socket itself, so deletion waits for the event loop.
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadable(socket); });
    }
}

void HostileServer::write(QTcpSocket* socket, const QByteArray& bytes) {
    m_bytesSent += socket->write(bytes);
}

void HostileServer::onReadable(QTcpSocket* socket) {
    // Answer once, when the request head is complete.
    if (socket->property("answered").toBool())
        return;
    // A head can arrive in several pieces, so the bytes so far are kept on the socket and searched
    // again as a whole.
    QByteArray head = socket->property("head").toByteArray() + socket->readAll();
    socket->setProperty("head", head);
    if (!head.contains("\r\n\r\n"))
        return;
    socket->setProperty("answered", true);
    m_lastRequestHead = head.left(head.indexOf("\r\n\r\n"));

    switch (m_behaviour) {
    case Behaviour::endlessBody:
        write(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n");
        // Each time the socket has passed bytes on, feed() tops up its buffer, so the body runs
        // until the client leaves.
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        feed(socket);
        break;
    case Behaviour::hugeHeader:
        // The last line has no line ending, so all the filler that follows belongs to the X-Filler
        // header.
        write(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-Filler: ");
        connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] { feed(socket); });
        feed(socket);
        break;
    case Behaviour::drip: {
        write(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(m_declaredLength) + "\r\n\r\n");
        // As a child of the socket, the timer dies with it and cannot fire on a deleted socket.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, this, [this, socket] {
            write(socket, " ");
            ++m_dripped;
        });
        timer->start(m_dripInterval);
        break;
    }
    case Behaviour::cutBody:
        write(socket, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(m_declaredLength) + "\r\n\r\n" + m_body);
        // disconnectFromHost() sends what is still waiting before it closes, so the client gets
        // the partial body. By default that is 47 bytes of the 4096 announced.
        socket->disconnectFromHost();
        break;
    case Behaviour::cutChunked:
        // Chunk sizes are written in hex: the default body of 47 bytes is announced as 2f. The
        // zero-size chunk that would end the body is left out.
        write(socket,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                  QByteArray::number(m_body.size(), 16) + "\r\n" + m_body + "\r\n");
        socket->disconnectFromHost();
        break;
    case Behaviour::completeBody: {
        const QByteArray contentType =
            m_contentType.isEmpty() ? QByteArray() : "Content-Type: " + m_contentType + "\r\n";
        write(socket, "HTTP/1.1 " + QByteArray::number(m_status) +
                          (m_status == 200 ? " OK\r\n" : " Reply\r\n") + contentType + "Content-Length: " +
                          QByteArray::number(m_body.size()) + "\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
        break;
    }
    case Behaviour::closedBody:
        write(socket,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" + m_body);
        socket->disconnectFromHost();
        break;
    case Behaviour::chunkedBody: {
        QByteArray reply =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
        // A body of 2500 bytes goes out as chunks of 1000, 1000 and 500, announced as 3e8, 3e8 and
        // 1f4. An empty body skips the loop and sends just the last chunk.
        for (qsizetype at = 0; at < m_body.size(); at += 1000) {
            const QByteArray chunk = m_body.mid(at, 1000);
            reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
        }
        write(socket, reply + "0\r\n\r\n");
        socket->disconnectFromHost();
        break;
    }
    case Behaviour::refuse:
        break;
    case Behaviour::raw:
        write(socket, m_body);
        socket->disconnectFromHost();
        break;
    case Behaviour::rawOpen:
        write(socket, m_body);
        break;
    }
}

void HostileServer::feed(QTcpSocket* socket) {
    // The limit keeps the waiting data under 320 KiB, since a 64 KiB piece is added only below 256
    // KiB.
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < kHighWater)
        write(socket, kFiller);
}
