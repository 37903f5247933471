#include "sim/module_upgrade_port.h"

#include "sim/battery_model.h"
#include "sim/firmware.h"
#include "sim/http_listener.h"
#include "sim/module_figures.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

ModuleUpgradePort::ModuleUpgradePort(World& world, int index, QObject* parent)
    : QObject(parent), m_world(world), m_index(index),
      m_listener(new HttpListener([this](const HttpRequest& r) { return handle(r); }, this)) {
    m_listener->setMaxBodyBytes(world.config().maxUploadBytes);
}

ModuleUpgradePort::~ModuleUpgradePort() = default;

tl::expected<void, QString> ModuleUpgradePort::listen() {
    return m_listener->listen(m_world.config().moduleAddress(m_index), m_world.config().upgradePort);
}

quint16 ModuleUpgradePort::port() const {
    return m_listener->port();
}

ReplyPlan ModuleUpgradePort::handle(const HttpRequest& request) {
    const QString code = m_world.batteryCode(m_index);
    auto served = [&](ReplyPlan plan, const QStringList& faultNames = {}) {
        return m_world.served(ServerKind::moduleUpgrade, request, m_index, code, std::move(plan), faultNames);
    };
    if (request.rejectStatus != 0)
        return served(plainPlan(textReply(request.rejectReason, request.rejectStatus)));
    const bool isData = request.path == QLatin1String("/data");
    const bool isUpload = request.path == QLatin1String("/ota");
    if (!isData && !isUpload)
        return served(plainPlan(textReply(QStringLiteral("Not found"), 404)));
    const QByteArray wanted = isData ? "GET" : "POST";
    if (request.method != wanted)
        return served(plainPlan(textReply(QStringLiteral("Use %1").arg(QString::fromLatin1(wanted)), 405)));
    const ActiveFaults faults = m_world.faults().take(Endpoint::moduleUpgrade, code);
    if (isUpload)
        return served(upload(request, faults), faults.names);
    return served(moduleFigures(m_world, m_index, request, faults), faults.names);
}

ReplyPlan ModuleUpgradePort::upload(const HttpRequest& request, const ActiveFaults& faults) {
    // A module that fails (status, hang, drop, not-json) does not take the image.
    if (faults.hang || faults.drop || faults.status || faults.notJson)
        return planFor(textReply(QStringLiteral("OK"), 200), faults);
    const QByteArray& image = request.body;
    if (image.isEmpty())
        return planFor(textReply(QStringLiteral("Empty firmware image"), 400), faults);
    const auto first = static_cast<unsigned char>(image.at(0));
    if (first != kEsp32ImageMagic)
        return planFor(
            textReply(QStringLiteral("Invalid firmware image: first byte 0x%1, an ESP32 image starts "
                                     "with 0xE9")
                          .arg(QString::number(first, 16).rightJustified(2, QLatin1Char('0')).toUpper()),
                      400),
            faults);
    const QString version = versionAfter(image);
    m_world.battery(m_index).setFirmwareVersion(version);
    Q_EMIT firmwareUploaded(m_index, version);
    return planFor(textReply(QStringLiteral("Update successful, now running %1").arg(version), 200), faults);
}

QString ModuleUpgradePort::versionAfter(const QByteArray& image) const {
    // The published image reports the manifest's version; another image the version in its
    // application description; an image without one bumps the patch number.
    if (m_world.isPublishedImage(image))
        return m_world.publishedVersion();
    const QString embedded = versionInImage(image);
    if (!embedded.isEmpty())
        return embedded;
    return bumpPatch(m_world.battery(m_index).firmwareVersion());
}

} // namespace zsim
