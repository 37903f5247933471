// The modules (figures on the data port and on the upgrade port, firmware upload), the
// public IP echo service and the setup-mode module.
#include "sim/sim_server.h"

#include "sim/firmware.h"
#include "sim/http_wire.h"
#include "sim/reply_builder.h"

#include <QCryptographicHash>
#include <QTimer>

namespace zsim {

namespace {
// Leaves every other field of the plan at its default, so the reply goes out with no fault
// applied. The handlers use it for refusals decided before they take any faults.
ReplyPlan plain(HttpReply reply) {
    ReplyPlan plan;
    plan.reply = std::move(reply);
    return plan;
}

HttpReply textReply(const QString& text, int status) {
    return HttpReply::text(text.toUtf8() + '\n', status);
}

// The form's action and field names must match what handleSetup() compares: "/wifi_save", "ssid"
// and "password". The form sets no enctype, so a browser posts it URL-encoded, the format
// parseFormEncoded() reads.
const QByteArray kSetupPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelvion_setup</title></head><body>"
    "<h1>Zelvion BMS module setup</h1>"
    "<form method=\"POST\" action=\"/wifi_save\">"
    "<label>SSID <input name=\"ssid\"></label><br>"
    "<label>Password <input name=\"password\" type=\"password\"></label><br>"
    "<button type=\"submit\">Save</button></form></body></html>\n";
} // namespace

// Checks run from cheap to stateful: rejected request, path, method, and only then the faults. A
// request refused with 404 or 405 therefore never reaches m_faults.take(). The index must belong
// to an existing battery, because its code is looked up before anything else is checked.
ReplyPlan SimServer::handleModule(int index, bool upgradePort, const HttpRequest& request) {
    const ServerKind kind = upgradePort ? ServerKind::moduleUpgrade : ServerKind::module;
    const QString code = m_batteries.at(static_cast<size_t>(index))->profile().code;
    if (request.rejectStatus != 0)
        return served(kind, request, index, code,
                      plain(textReply(request.rejectReason, request.rejectStatus)));

    // "/data" is served on both ports, "/ota" on the upgrade port alone. A POST to "/ota" on the
    // data port thus gets 404, not 405.
    const bool isData = request.path == QLatin1String("/data");
    const bool isUpload = upgradePort && request.path == QLatin1String("/ota");
    if (!isData && !isUpload)
        return served(kind, request, index, code, plain(textReply(QStringLiteral("Not found"), 404)));
    // Exactly one of the two flags is true here, so testing one is enough. A POST to "/data" gets
    // 405 with "Use GET".
    const QByteArray wanted = isData ? "GET" : "POST";
    if (request.method != wanted)
        return served(kind, request, index, code,
                      plain(textReply(QStringLiteral("Use %1").arg(QString::fromLatin1(wanted)), 405)));

    // The port picks the endpoint, not the path: a GET of "/data" on the upgrade port takes the
    // moduleUpgrade faults. They are taken once per request and passed on, so handleUpload() must
    // not take them again.
    const ActiveFaults faults =
        m_faults.take(upgradePort ? Endpoint::moduleUpgrade : Endpoint::moduleData, code);
    if (isUpload)
        return served(kind, request, index, code, handleUpload(index, request, faults), faults.names);

    // The figure map at top level; `fields` picks figure keys, `unique_code` is ignored.
    const QDateTime at = now();
    QJsonObject figures = battery(index).figures(at);
    // SkipEmptyParts makes a missing or empty parameter an empty list, which means the full map.
    // Without it, splitting an empty string would yield one empty key and the filter below would
    // drop every figure.
    const QStringList fields =
        request.queryValue(QStringLiteral("fields")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Unknown keys are dropped without an error, so "a, b" with only b known returns b alone. Keys
    // are trimmed, which lets the list contain spaces after its commas.
    if (!fields.isEmpty()) {
        QJsonObject picked;
        for (const QString& key : fields)
            if (figures.contains(key.trimmed()))
                picked.insert(key.trimmed(), figures.value(key.trimmed()));
        figures = picked;
    }
    // Stamping comes after the filter, so `fields` cannot remove what is written here. The figures
    // were computed for now(), but the stamp uses reportedNow(), which can differ while the clock
    // runs.
    applyTimestamp(figures, reportedNow(), faults);
    return served(kind, request, index, code,
                  planFor(figureReply(figures, FigurePlace::topLevel, faults), faults), faults.names);
}

// Treats the whole request body as the image. Only the four faults tested first keep the battery
// unchanged; with any other fault the upload is still checked and installed, and planFor() applies
// the fault to the reply.
ReplyPlan SimServer::handleUpload(int index, const HttpRequest& request, const ActiveFaults& faults) {
    // A module that fails (status, hang, drop, not-json) does not take the image.
    if (faults.hang || faults.drop || faults.status || faults.notJson)
        return planFor(textReply(QStringLiteral("OK"), 200), faults);
    const QByteArray& image = request.body;
    // Must stay ahead of image.at(0), which requires at least one byte.
    if (image.isEmpty())
        return planFor(textReply(QStringLiteral("Empty firmware image"), 400), faults);
    // Plain char may be signed, in which case 0xE9 would read as -23 and a valid image would not
    // match. The cast also keeps the hex digits in the message right: byte 10 becomes "a", is
    // padded to "0a" and printed as "0A".
    const auto first = static_cast<unsigned char>(image.at(0));
    if (first != kEsp32ImageMagic)
        return planFor(
            textReply(QStringLiteral("Invalid firmware image: first byte 0x%1, an ESP32 image starts "
                                     "with 0xE9")
                          .arg(QString::number(first, 16).rightJustified(2, QLatin1Char('0')).toUpper()),
                      400),
            faults);
    // The version is worked out before it is set, because newVersionFor() may derive it from the
    // version the battery has now.
    const QString version = newVersionFor(index, image);
    battery(index).setFirmwareVersion(version);
    // The zero timer emits from the event loop after this handler has returned. With `this` as
    // context the call is dropped if the server is destroyed first, and the captured copies do not
    // depend on the request.
    QTimer::singleShot(0, this, [this, index, version] { Q_EMIT firmwareUploaded(index, version); });
    return planFor(textReply(QStringLiteral("Update successful, now running %1").arg(version), 200), faults);
}

// The hash covers the whole image, so a single changed byte makes it "another image". An image
// with no version of its own raises the patch number on each upload, even when the same bytes are
// sent again.
QString SimServer::newVersionFor(int index, const QByteArray& image) const {
    // The published image reports the manifest's version; another image the version in its
    // application description; an image without one bumps the patch number.
    if (QCryptographicHash::hash(image, QCryptographicHash::Sha256) == m_publishedImageHash)
        return m_config.publishedFirmwareVersion;
    const QString embedded = versionInImage(image);
    if (!embedded.isEmpty())
        return embedded;
    return bumpPatch(firmwareVersion(index));
}

// The path is not checked, so any path is answered. Index -1 and an empty code mark the request as
// belonging to no battery.
ReplyPlan SimServer::handleEcho(const HttpRequest& request) {
    if (request.rejectStatus != 0)
        return served(ServerKind::echo, request, -1, {},
                      plain(textReply(request.rejectReason, request.rejectStatus)));
    if (request.method != "GET")
        return served(ServerKind::echo, request, -1, {}, plain(textReply(QStringLiteral("Use GET"), 405)));
    const ActiveFaults faults = m_faults.take(Endpoint::echo, {});
    // Only the exact value "json" selects JSON. Otherwise the body is the bare address without the
    // newline that textReply() would add.
    HttpReply reply = request.queryValue(QStringLiteral("format")) == QLatin1String("json")
                          ? jsonReply(QJsonObject{{QStringLiteral("ip"), m_config.echoIp}}, faults)
                          : HttpReply::text(m_config.echoIp.toUtf8(), 200);
    return served(ServerKind::echo, request, -1, {}, planFor(reply, faults), faults.names);
}

// Serves two routes with one method each: GET for the form, POST for saving it. As in
// handleModule(), faults are taken only once path and method have passed.
ReplyPlan SimServer::handleSetup(const HttpRequest& request) {
    if (request.rejectStatus != 0)
        return served(ServerKind::setup, request, -1, {},
                      plain(textReply(request.rejectReason, request.rejectStatus)));
    const bool isSave = request.path == QLatin1String("/wifi_save");
    const bool isRoot = request.path == QLatin1String("/");
    if (!isSave && !isRoot)
        return served(ServerKind::setup, request, -1, {}, plain(textReply(QStringLiteral("Not found"), 404)));
    const QByteArray wanted = isSave ? "POST" : "GET";
    if (request.method != wanted)
        return served(ServerKind::setup, request, -1, {},
                      plain(textReply(QStringLiteral("Use %1").arg(QString::fromLatin1(wanted)), 405)));
    const ActiveFaults faults = m_faults.take(Endpoint::setup, {});
    if (isRoot)
        return served(ServerKind::setup, request, -1, {},
                      planFor(HttpReply::text(kSetupPage, 200, "text/html; charset=utf-8"), faults),
                      faults.names);

    const auto form = parseFormEncoded(request.body);
    QString ssid;
    QString password;
    bool haveSsid = false;
    // Other keys are ignored, and if a key is repeated the last value seen wins.
    for (const auto& [key, value] : form) {
        if (key == QLatin1String("ssid")) {
            ssid = value;
            haveSsid = true;
        } else if (key == QLatin1String("password")) {
            password = value;
        }
    }
    // An SSID of spaces alone is refused, but an accepted one is stored untrimmed. A missing
    // password is accepted and stored as an empty string.
    if (!haveSsid || ssid.trimmed().isEmpty())
        return served(ServerKind::setup, request, -1, {},
                      planFor(textReply(QStringLiteral("Missing SSID"), 400), faults), faults.names);
    // The same four faults as in handleUpload() mean the module failed, so the credentials are not
    // recorded. The page is still built below, since planFor() needs a reply to work on.
    const bool answered = !faults.hang && !faults.drop && !faults.status && !faults.notJson;
    if (answered) {
        m_wifi.ssid = ssid;
        m_wifi.password = password;
        // Counts every accepted save, so sending the same credentials twice can still be told from
        // sending them once.
        ++m_wifi.count;
        QTimer::singleShot(0, this, [this, ssid, password] { Q_EMIT wifiCredentialsSaved(ssid, password); });
    }
    // The SSID comes from the client and goes into HTML, so it is escaped; a name such as a<b is
    // then shown as typed.
    const QByteArray page =
        "<!DOCTYPE html><html><body><h1>Credentials saved</h1><p>The module restarts and joins " +
        ssid.toHtmlEscaped().toUtf8() + ".</p></body></html>\n";
    return served(ServerKind::setup, request, -1, {},
                  planFor(HttpReply::text(page, 200, "text/html; charset=utf-8"), faults), faults.names);
}

} // namespace zsim
