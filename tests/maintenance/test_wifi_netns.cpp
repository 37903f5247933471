// Wi-Fi provisioning on a real interface: the simulator's setup module is reached at 192.168.4.1
// inside a network namespace joined to this machine by a veth pair whose host side holds
// 192.168.4.23/24, so the screen's detection reads the computer's true interface list. All
// traffic stays on this machine. Skips where namespaces cannot be created (no root/CAP_NET_ADMIN).

#include "core/maintenance/wifi_setup_state.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "ui/maintenance/wifi_setup_page.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

QString run(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("ip"), args);
    if (!p.waitForFinished(10000))
        return QStringLiteral("ip %1: did not finish").arg(args.join(' '));
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("ip %1: %2")
            .arg(args.join(' '), QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
    return {};
}

bool hostOnSetupNetwork() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.toString().startsWith("192.168.4."))
            return true;
    return false;
}

// The namespace, the veth pair and their addresses; removed when it goes.
struct SetupNetwork {
    const QString ns = QStringLiteral("zlvwifi%1").arg(QCoreApplication::applicationPid());
    const QString hostSide = QStringLiteral("zlvh%1").arg(QCoreApplication::applicationPid() % 100000);
    const QString moduleSide = QStringLiteral("zlvm%1").arg(QCoreApplication::applicationPid() % 100000);
    bool created = false;

    QString create() {
        if (QString e = run({"netns", "add", ns}); !e.isEmpty())
            return e;
        created = true;
        for (const QStringList& step : QList<QStringList>{
                 {"link", "add", hostSide, "type", "veth", "peer", "name", moduleSide},
                 {"link", "set", moduleSide, "netns", ns},
                 {"netns", "exec", ns, "ip", "addr", "add", "192.168.4.1/24", "dev", moduleSide},
                 {"netns", "exec", ns, "ip", "link", "set", moduleSide, "up"},
                 {"netns", "exec", ns, "ip", "link", "set", "lo", "up"},
                 {"addr", "add", "192.168.4.23/24", "dev", hostSide},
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
    ~SetupNetwork() { remove(); }
};

// A listener created inside the namespace (a socket keeps the namespace it was made in), which
// relays every connection to the simulator's setup module on 127.0.0.1.
class NamespaceRelay : public QObject {
public:
    QString listen(const QString& ns, quint16 targetPort) {
        m_target = targetPort;
        const int here = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int there =
            ::open(QByteArray("/var/run/netns/" + ns.toLatin1()).constData(), O_RDONLY | O_CLOEXEC);
        if (here < 0 || there < 0)
            return QStringLiteral("cannot open the namespaces");
        QString error;
        if (::setns(there, CLONE_NEWNET) != 0) {
            error = QStringLiteral("setns failed");
        } else {
            if (!m_server.listen(QHostAddress(QStringLiteral("192.168.4.1")), 80))
                error = m_server.errorString();
            ::setns(here, CLONE_NEWNET);
        }
        ::close(here);
        ::close(there);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* inside = m_server.nextPendingConnection()) {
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

private:
    QTcpServer m_server;
    quint16 m_target = 0;
};

} // namespace

class TestWifiNamespace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void provisionsThroughTheSetupNetwork() {
        if (geteuid() != 0)
            QSKIP("Wi-Fi setup on a real interface needs root to create a network namespace and a veth pair; "
                  "skipped (the detection and the request are tested elsewhere with seams)");
        if (hostOnSetupNetwork())
            QSKIP("this machine already has an address in 192.168.4.0/24; the setup network cannot be "
                  "simulated");
        SimWorld world;
        QVERIFY(world.start());
        // The product's own setup-module address: inside the namespace this test creates below,
        // where the relay hands every connection to the simulator on loopback.
        world.deployment().setupModuleUrl = DeploymentSettings::kDefaultSetupModuleUrl;
        RecordingPrompts prompts;
        maintenance::SystemNetworkWatch network;
        WifiSetupPage page(world.services(), prompts, network);
        page.show();
        auto* views = page.findChild<QStackedWidget*>();
        QCOMPARE(views->currentWidget()->objectName(), QStringLiteral("InstructionsView"));

        SetupNetwork setup;
        if (const QString error = setup.create(); !error.isEmpty()) {
            if (!setup.created)
                QSKIP(qPrintable("cannot create a network namespace here: " + error));
            QFAIL(qPrintable(error));
        }
        NamespaceRelay relay;
        const QString listening = relay.listen(setup.ns, world.sim->setupUrl().port());
        QVERIFY2(listening.isEmpty(), qPrintable(listening));

        // The 2-second detection finds 192.168.4.23 on the host side.
        QTRY_COMPARE_WITH_TIMEOUT(views->currentWidget()->objectName(), QStringLiteral("FormView"), 2500);
        QTest::keyClicks(page.findChild<QLineEdit*>("SsidField"), "  Home Net ");
        QTest::keyClicks(page.findChild<QLineEdit*>("PasswordField"), " s3cret ");
        QPushButton* send = page.findChild<QPushButton*>("SaveAndSend");
        QTest::mouseClick(send, Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(prompts.outcomes.size(), 1, 15000);
        QCOMPARE(prompts.outcomes.first().icon, OutcomeIcon::success);
        QCOMPARE(world.sim->lastWifiCredentials().ssid, QStringLiteral("Home Net"));
        QCOMPARE(world.sim->lastWifiCredentials().password, QStringLiteral(" s3cret "));
        // The first detection also made the one throw-away request to the module.
        QVERIFY(!world.sim->requestsTo(zsim::ServerKind::setup, "/").isEmpty());

        relay.close();
        setup.remove();
        QTRY_COMPARE_WITH_TIMEOUT(views->currentWidget()->objectName(), QStringLiteral("InstructionsView"),
                                  2500);
    }
};

QTEST_MAIN(TestWifiNamespace)
#include "test_wifi_netns.moc"
