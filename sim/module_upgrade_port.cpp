/*
 * Serves the figures and takes firmware uploads on one port, with both routes drawing their faults
 * from the same endpoint. An upload is checked, its new version is worked out and stored in the
 * battery model, and a signal announces it before the reply is returned.
 */
#include "sim/module_upgrade_port.h"

#include "sim/battery_model.h"
#include "sim/firmware.h"
#include "sim/module_figures.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

ModuleUpgradePort::ModuleUpgradePort(World& world, int index, QObject* parent)
    : ListeningService(world, ServerKind::moduleUpgrade, index, world.config().moduleAddress(index),
                       world.config().upgradePort, world.config().maxUploadBytes, parent) {}

ReplyPlan ModuleUpgradePort::handle(const HttpRequest& request) {
    if (const auto refusal = routeRefusal(request, {{"/data", "GET"}, {"/ota", "POST"}}))
        return served(request, plainPlan(*refusal));
    const ActiveFaults faults =
        m_world.faults().take(Endpoint::moduleUpgrade, m_world.batteryCode(batteryIndex()));
    if (request.path == QLatin1String("/ota"))
        return served(request, upload(request, faults), faults.names);
    return served(request, moduleFigures(m_world, batteryIndex(), request, faults), faults.names);
}

// The battery changes only after the fault, empty-body and first-byte checks have passed. In the
// fault branch the "OK" text is just a filler: planFor() replaces it or sets the plan to hang or
// drop. A delay alone does not stop the upload.
ReplyPlan ModuleUpgradePort::upload(const HttpRequest& request, const ActiveFaults& faults) {
    // A module that fails (status, hang, drop, not-json) does not take the image.
    if (faults.hang || faults.drop || faults.status || faults.notJson)
        return planFor(textReply(QStringLiteral("OK"), 200), faults);
    const QByteArray& image = request.body;
    // This must come before image.at(0), which needs at least one byte.
    if (image.isEmpty())
        return planFor(textReply(QStringLiteral("Empty firmware image"), 400), faults);
    // Where char is signed, a byte from 0x80 up would be negative without the cast. The message
    // pads to two digits, so a first byte of 10 is shown as 0x0A.
    const auto first = static_cast<unsigned char>(image.at(0));
    if (first != kEsp32ImageMagic)
        return planFor(
            textReply(QStringLiteral("Invalid firmware image: first byte 0x%1, an ESP32 image starts "
                                     "with 0xE9")
                          .arg(QString::number(first, 16).rightJustified(2, QLatin1Char('0')).toUpper()),
                      400),
            faults);
    // Worked out before the battery is updated, because the fallback starts from the version it
    // still reports.
    const QString version = versionAfter(image);
    m_world.battery(batteryIndex()).setFirmwareVersion(version);
    // Emitted after the update, so a slot that reads the battery finds the new version.
    Q_EMIT firmwareUploaded(batteryIndex(), version);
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
    // Each further upload of such an image bumps again, since the base is the battery's current
    // version.
    return bumpPatch(m_world.battery(batteryIndex()).firmwareVersion());
}

} // namespace zsim
