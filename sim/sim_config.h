#pragma once

#include "sim/faults.h"

#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTimeZone>
#include <tl/expected.hpp>

namespace zsim {

// Everything a simulator run can be told. The defaults are those of the zelvion-sim program;
// forTests() gives the in-process variant (system-chosen ports, a frozen clock).
struct SimConfig {
    // Cloud server (data, parameters, code check, rule deletion, firmware files, /_sim control).
    QHostAddress cloudAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 cloudPort = 8480;
    QString token = QStringLiteral("zlvn-demo-0001"); // 14 characters, checked on every .php request

    // Modules: module i listens on moduleBase + i (127.0.0.2, 127.0.0.3, ...), each on its own
    // address so that a DNS address without a port reaches it, as on a real module.
    QHostAddress moduleBase = QHostAddress(QStringLiteral("127.0.0.2"));
    quint16 modulePort = 80;    // GET /data; 0 = chosen by the system, per module
    quint16 upgradePort = 7000; // GET /data and the raw POST /ota upload; 0 = chosen by the system
    qint64 maxUploadBytes = 8 * 1024 * 1024;

    // Public IP echo service: GET /?format=json -> {"ip": echoIp}.
    QHostAddress echoAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 echoPort = 8481;
    QString echoIp = QStringLiteral("203.0.113.7"); // also the first battery's cloud ip_address

    // Setup-mode module: POST /wifi_save, GET /.
    QHostAddress setupAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 setupPort = 8482;

    // The batteries and their world.
    int batteries = 3;
    int cellCount = 16; // cells in series of every battery (1 to 32)
    quint64 seed = 1;
    double speed = 1.0;       // simulated seconds per wall-clock second
    QDateTime startTime;      // simulated time at start; invalid = now
    bool frozenClock = false; // true: time moves only through SimServer::advanceClock/setClockTime
    QTimeZone siteZone = QTimeZone::utc(); // the batteries' local time, which drives the day profile
    QString moduleFirmwareVersion = QStringLiteral("1.4.2");    // what every module runs at start
    QString publishedFirmwareVersion = QStringLiteral("1.5.0"); // what /ota/manifest.json offers

    QList<Fault> faults; // in force from the start

    // Port 0 everywhere on 127.0.0.1 (modules from 127.0.0.2 on), a clock frozen at the
    // current second, the three default batteries, seed 1.
    static SimConfig forTests();

    // The unique code of battery `index`: "10458", "20231187", "20231188", then 20231189, ...
    static QString batteryCode(int index);
    // The address of module `index` (moduleBase + index); null when it would leave 127.0.0.0/8.
    QHostAddress moduleAddress(int index) const;
    // Checks the values; every address must be a loopback address.
    tl::expected<void, QString> validate() const;
};

} // namespace zsim
