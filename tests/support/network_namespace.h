#pragma once

// A network namespace joined to this machine by a veth pair, for tests that need an address
// that is not loopback and still reaches nothing but this machine: the namespace side holds
// <prefix>.1/24, the host side <prefix>.23/24. A relay listening inside the namespace hands
// every connection to a port on 127.0.0.1. Creating it needs root (CAP_NET_ADMIN); tests skip
// where it cannot be made.

#include <QCoreApplication>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace netns {

inline QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000))
        return QStringLiteral("ip %1: did not finish").arg(args.join(' '));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ip %1: %2")
            .arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return {};
}

// The namespace, the veth pair and their addresses; removed when it goes.
struct Network {
    // tag: a few letters naming the test, so that two tests' namespaces never meet.
    Network(const QString& tag, const QString& prefix)
        : ns(QStringLiteral("zlv%1%2").arg(tag).arg(QCoreApplication::applicationPid())),
          hostSide(QStringLiteral("zlh%1%2").arg(tag).arg(QCoreApplication::applicationPid() % 100000)),
          moduleSide(QStringLiteral("zlm%1%2").arg(tag).arg(QCoreApplication::applicationPid() % 100000)),
          inside(prefix + QStringLiteral(".1")), outside(prefix + QStringLiteral(".23")) {}
    Q_DISABLE_COPY_MOVE(Network)

    const QString ns;
    const QString hostSide;
    const QString moduleSide;
    const QString inside;  // the namespace's address
    const QString outside; // this machine's address on the pair
    bool created = false;

    QString create() {
        if (QString e = run({"netns", "add", ns}); !e.isEmpty())
            return e;
        created = true;
        for (const QStringList& step :
             QList<QStringList>{{"link", "add", hostSide, "type", "veth", "peer", "name", moduleSide},
                                {"link", "set", moduleSide, "netns", ns},
                                {"netns", "exec", ns, "ip", "addr", "add", inside + "/24", "dev", moduleSide},
                                {"netns", "exec", ns, "ip", "link", "set", moduleSide, "up"},
                                {"netns", "exec", ns, "ip", "link", "set", "lo", "up"},
                                {"addr", "add", outside + "/24", "dev", hostSide},
                                {"link", "set", hostSide, "up"}})
            if (QString e = run(step); !e.isEmpty())
                return e;
        return {};
    }
    // Removing the namespace removes the veth pair with it.
    void remove() {
        if (!created)
            return;
        run({"netns", "del", ns});
        run({"link", "del", hostSide}); // in case the pair outlived the namespace
        created = false;
    }
    ~Network() { remove(); }
};

// A listener created inside the namespace (a socket keeps the namespace it was made in), which
// relays every connection to targetPort on 127.0.0.1.
class Relay : public QObject {
public:
    // Empty on success, else why not.
    QString listen(const Network& network, quint16 port, quint16 targetPort) {
        m_target = targetPort;
        const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there =
            ::open(QByteArray("/var/run/netns/" + network.ns.toLatin1()).constData(), O_RDONLY | O_CLOEXEC);
        if (here < 0 || there < 0) {
            if (here >= 0)
                ::close(here);
            if (there >= 0)
                ::close(there);
            return QStringLiteral("cannot open the namespaces");
        }
        QString error;
        if (::setns(there, CLONE_NEWNET) != 0) {
            error = QStringLiteral("setns failed");
        } else {
            if (!m_server.listen(QHostAddress(network.inside), port))
                error = m_server.errorString();
            ::setns(here, CLONE_NEWNET);
        }
        ::close(here);
        ::close(there);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* inside = m_server.nextPendingConnection()) {
                ++m_connections;
                auto* outside = new QTcpSocket(inside);
                outside->connectToHost(QHostAddress::LocalHost, m_target);
                connect(inside, &QTcpSocket::readyRead, outside,
                        [inside, outside] { outside->write(inside->readAll()); });
                connect(outside, &QTcpSocket::connected, inside,
                        [inside, outside] { outside->write(inside->readAll()); });
                connect(outside, &QTcpSocket::readyRead, inside,
                        [inside, outside] { inside->write(outside->readAll()); });
                connect(outside, &QTcpSocket::disconnected, inside,
                        [inside] { inside->disconnectFromHost(); });
                connect(inside, &QTcpSocket::disconnected, inside, &QObject::deleteLater);
            }
        });
        return error;
    }
    void close() { m_server.close(); }
    quint16 port() const { return m_server.serverPort(); }
    int connections() const { return m_connections; }

private:
    QTcpServer m_server;
    quint16 m_target = 0;
    int m_connections = 0;
};

} // namespace netns
