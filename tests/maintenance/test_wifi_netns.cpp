// Wi-Fi provisioning on a real interface: the simulator's setup module is reached at 192.168.4.1
// inside a network namespace joined to this machine by a veth pair whose host side holds
// 192.168.4.23/24, so the screen's detection reads the computer's true interface list. All
// traffic stays on this machine. Skips where namespaces cannot be created (no root/CAP_NET_ADMIN).

#include "core/maintenance/wifi_setup_state.h"
#include "support/network_namespace.h"
#include "support/recording_prompts.h"
#include "support/sim_world.h"
#include "ui/maintenance/wifi_setup_page.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

namespace {

bool hostOnSetupNetwork() {
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        if (a.toString().startsWith("192.168.4."))
            return true;
    return false;
}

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

        netns::Network setup(QStringLiteral("wifi"), QStringLiteral("192.168.4"));
        if (const QString error = setup.create(); !error.isEmpty()) {
            if (!setup.created)
                QSKIP(qPrintable("cannot create a network namespace here: " + error));
            QFAIL(qPrintable(error));
        }
        netns::Relay relay;
        const QString listening = relay.listen(setup, 80, world.sim->setupUrl().port());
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
