/*
 * Derives the codes and addresses of the batteries from their index and checks a configuration
 * before use. The checks run in order and the first failure is returned as a message; later ones
 * rely on earlier ones, such as the range of batteries before the last module's address is worked
 * out.
 */
#include "sim/sim_config.h"

#include <QTimeZone>

namespace zsim {

SimConfig SimConfig::forTests() {
    SimConfig c;
    c.cloudPort = 0;
    c.modulePort = 0;
    c.upgradePort = 0;
    c.echoPort = 0;
    c.setupPort = 0;
    c.frozenClock = true;
    c.startTime = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch(), QTimeZone::utc());
    return c;
}

QString SimConfig::batteryCode(int index) {
    if (index == 0)
        return QStringLiteral("10458");
    return QString::number(20231186LL + index);
}

QHostAddress SimConfig::moduleAddress(int index) const {
    bool ok = false;
    const quint32 base = moduleBase.toIPv4Address(&ok);
    if (!ok || index < 0)
        return {};
    const quint64 address = static_cast<quint64>(base) + static_cast<quint64>(index);
    if ((address >> 24) != 127)
        return {};
    return QHostAddress(static_cast<quint32>(address));
}

tl::expected<void, QString> SimConfig::validate() const {
    auto fail = [](const QString& why) { return tl::make_unexpected(why); };
    const std::pair<const char*, const QHostAddress*> addresses[] = {{"cloud", &cloudAddress},
                                                                     {"module base", &moduleBase},
                                                                     {"echo", &echoAddress},
                                                                     {"setup", &setupAddress}};
    for (const auto& [what, address] : addresses) {
        if (address->isNull() || !address->isLoopback())
            return fail(
                QStringLiteral("the %1 address %2 is not a loopback address; the simulator only listens "
                               "on 127.0.0.0/8 and ::1")
                    .arg(QLatin1String(what), address->toString()));
    }
    // The IPv6 loopback ::1 passes the loop above, but moduleAddress() can only count upwards from
    // an IPv4 address.
    if (moduleBase.protocol() != QAbstractSocket::IPv4Protocol)
        return fail(QStringLiteral("the module base address must be an IPv4 address such as 127.0.0.2"));
    if (cellCount < 1 || cellCount > kMaxCellCount)
        return fail(QStringLiteral("the number of cells must be from 1 to %1").arg(kMaxCellCount));
    if (batteries < 1 || batteries > 250)
        return fail(QStringLiteral("the number of batteries must be from 1 to 250"));
    // Addresses rise with the index, so if the last module fits, those before it do too.
    if (moduleAddress(batteries - 1).isNull())
        return fail(QStringLiteral("%1 modules from %2 on would leave 127.0.0.0/8")
                        .arg(batteries)
                        .arg(moduleBase.toString()));
    // Written as a negation so that NaN is refused.
    if (!(speed > 0) || speed > 1e6)
        return fail(QStringLiteral("the speed factor must be above 0 and at most 1000000"));
    if (token.isEmpty())
        return fail(QStringLiteral("the token must not be empty"));
    if (maxUploadBytes < 1)
        return fail(QStringLiteral("the upload limit must be at least 1 byte"));
    // Both ports are opened on the same module address. Zero is exempt, since the system then
    // chooses the ports.
    if (modulePort != 0 && modulePort == upgradePort)
        return fail(QStringLiteral("the module data port and the upgrade port must differ"));
    // Comes after the check of cellCount, which validateFault() is given.
    for (const Fault& f : faults)
        if (auto valid = validateFault(f, cellCount); !valid)
            return valid;
    return {};
}

} // namespace zsim
