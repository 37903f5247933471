/*
 * Checks how sessionBusRunning() judges the environment, and that a SessionBusWarmUp leaves no
 * D-Bus connection where no bus runs. The tests change the variables of their own process, so each
 * one sets or clears both before it asks.
 */
#include "ui/app/session_bus_warm_up.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

// The session bus is connected early only where one runs: elsewhere connecting would try to
// launch a bus.
class TestSessionBus : public QObject {
    Q_OBJECT

    // The names of this process's threads.
    static QStringList threadNames() {
        QStringList names;
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // A thread may end between the listing and this open; it is then left out.
            if (comm.open(QIODevice::ReadOnly))
                names << QString::fromUtf8(comm.readAll()).trimmed();
        }
        return names;
    }

private Q_SLOTS:
    void aRunningBusIsFound_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("runtimeDir");
        QTest::addColumn<bool>("busSocket");
        QTest::addColumn<bool>("running");
        // Nothing listens at this path: a set address counts as a running bus without being tried.
        QTest::newRow("address set") << QByteArray("unix:path=/nonexistent") << false << false << true;
        QTest::newRow("the user's bus socket") << QByteArray() << true << true << true;
        QTest::newRow("a runtime folder without a bus") << QByteArray() << true << false << false;
        QTest::newRow("neither") << QByteArray() << false << false << false;
    }
    void aRunningBusIsFound() {
        QFETCH(QByteArray, address);
        QFETCH(bool, runtimeDir);
        QFETCH(bool, busSocket);
        QFETCH(bool, running);
        QTemporaryDir runtime;
        // A plain file named bus is enough, as no connection is made to it.
        if (busSocket) {
            QFile bus(runtime.filePath(QStringLiteral("bus")));
            QVERIFY(bus.open(QIODevice::WriteOnly));
        }
        // Set even when empty; an empty address must count like a missing one.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        if (runtimeDir)
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        else
            qunsetenv("XDG_RUNTIME_DIR");
        QCOMPARE(sessionBusRunning(), running);
    }

    // Last: where no bus runs, the warm-up connects to none (Qt names its connection's thread).
    void noBusNoConnection() {
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        qunsetenv("XDG_RUNTIME_DIR");
        { const SessionBusWarmUp warmUp; }
        // Linux cuts thread names to 15 characters, which this name just fits.
        QVERIFY2(!threadNames().contains(QStringLiteral("QDBusConnection")),
                 qPrintable(threadNames().join(u',')));
    }
};

QTEST_GUILESS_MAIN(TestSessionBus)
#include "test_session_bus.moc"
