// The cloud server: data, parameters, code check, rule deletion and firmware files.
#include "sim/sim_server.h"

#include "sim/firmware.h"
#include "sim/http_wire.h"
#include "sim/reply_builder.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <cmath>

namespace zsim {

namespace {
constexpr qint64 kUploadIntervalMs = 5000; // a module uploads its figures every 5 s

ReplyPlan plain(HttpReply reply) {
    ReplyPlan plan;
    plan.reply = std::move(reply);
    return plan;
}

HttpReply jsonError(const QString& message, int status) {
    return HttpReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}
} // namespace

// Dispatches in a fixed order: requests the parser rejected, then the control API and firmware
// files, which are therefore reachable without a token, then the four .php paths. For those an
// unknown path gives 404, a wrong method 405 and a bad token 403, so a wrong method is reported
// even when the token is bad too.
ReplyPlan SimServer::handleCloud(const HttpRequest& request) {
    if (request.rejectStatus != 0)
        return served(ServerKind::cloud, request, -1, {},
                      plain(jsonError(request.rejectReason, request.rejectStatus)));
    const QString& path = request.path;
    // Tests for the exact path or a following slash, so that a path such as /_simx is not taken
    // for a control request.
    if (path == QLatin1String("/_sim") || path.startsWith(QLatin1String("/_sim/")))
        return handleControl(request);
    if (path.startsWith(QLatin1String("/ota/")))
        return otaFile(request);

    const bool isPhp = path == QLatin1String("/data.php") || path == QLatin1String("/para.php") ||
                       path == QLatin1String("/validate_code.php") ||
                       path == QLatin1String("/api/delete_rule.php");
    if (!isPhp)
        return served(ServerKind::cloud, request, -1, {}, plain(jsonError(QStringLiteral("not found"), 404)));
    const QByteArray wantedMethod = path == QLatin1String("/api/delete_rule.php") ? "POST" : "GET";
    if (request.method != wantedMethod)
        return served(ServerKind::cloud, request, -1, {},
                      plain(jsonError(QStringLiteral("use %1").arg(QString::fromLatin1(wantedMethod)), 405)));
    if (!tokenOk(request)) {
        // The code is looked up only to pass the battery on to served() with the refusal;
        // validate_code.php names its parameter differently. An index of -1 stands for no known
        // battery.
        const QString code =
            request.queryValue(path == QLatin1String("/validate_code.php") ? QStringLiteral("code")
                                                                           : QStringLiteral("unique_code"));
        return served(ServerKind::cloud, request, batteryIndex(code).value_or(-1), code,
                      plain(jsonError(QStringLiteral("invalid token"), 403)));
    }
    if (path == QLatin1String("/data.php"))
        return cloudData(request);
    if (path == QLatin1String("/para.php"))
        return cloudPara(request);
    if (path == QLatin1String("/validate_code.php"))
        return validateCode(request);
    return deleteRule(request);
}

// Rounds a time down to a whole multiple of the upload interval since the epoch: 12345 ms is 2345
// ms past an upload and gives 10000. The remainder of a negative number is negative in C++, hence
// the second addition and modulo: -1 ms gives a remainder of 4999 and so -5000, still the earlier
// upload.
QDateTime SimServer::lastUpload(const QDateTime& at) {
    const qint64 ms = at.toMSecsSinceEpoch();
    const qint64 sinceUpload = ((ms % kUploadIntervalMs) + kUploadIntervalMs) % kUploadIntervalMs;
    return QDateTime::fromMSecsSinceEpoch(ms - sinceUpload, QTimeZone::utc());
}

// The time that replies claim for their data. With a running clock this is the real UTC time,
// whatever the speed or the simulated date, while the figures themselves follow now(). Only a
// frozen clock makes the two agree.
QDateTime SimServer::reportedNow() const {
    return m_clock.isFrozen() ? now() : QDateTime::currentDateTimeUtc();
}

// Builds the payload of data.php without consulting the faults, unlike cloudData().
QJsonObject SimServer::cloudDataPayload(int index) {
    return cloudPayload(index, lastUpload(now()), lastUpload(reportedNow()));
}

// The two times have separate jobs: figuresTime selects the battery's figures, and dataTime only
// fills the time stamps, ts and last_update. The latter is written in the site's local time. Both
// addresses appear in the sensor object and again at the top level, so a change to one place needs
// the other.
QJsonObject SimServer::cloudPayload(int index, const QDateTime& figuresTime, const QDateTime& dataTime) {
    BatteryModel& b = battery(index);
    const QString localIp = m_config.moduleAddress(index).toString();
    QJsonObject sensor = b.figures(figuresTime);
    sensor.insert(QStringLiteral("latest_firmware_version"), m_config.publishedFirmwareVersion);
    sensor.insert(QStringLiteral("latest_firmware_file"), publishedFile());
    sensor.insert(QStringLiteral("local_ip"), localIp);
    sensor.insert(QStringLiteral("ip_address"), b.profile().publicIp);
    return QJsonObject{
        {QStringLiteral("sensor"), sensor},
        {QStringLiteral("ts"), cloudTimeText(dataTime)},
        {QStringLiteral("timezone"), QString::fromUtf8(m_config.siteZone.id())},
        {QStringLiteral("last_update"),
         dataTime.toTimeZone(m_config.siteZone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {QStringLiteral("local_ip"), localIp},
        {QStringLiteral("ip_address"), b.profile().publicIp},
        {QStringLiteral("unique_code"), b.profile().code},
    };
}

ReplyPlan SimServer::cloudData(const HttpRequest& request) {
    const QString code = request.queryValue(QStringLiteral("unique_code"));
    const std::optional<int> index = batteryIndex(code);
    // Taken before the code is checked, so that faults also shape the 404 reply for an unknown
    // code.
    const ActiveFaults faults = m_faults.take(Endpoint::cloudData, code);
    if (!index)
        return served(ServerKind::cloud, request, -1, code,
                      planFor(jsonError(QStringLiteral("unknown unique_code"), 404), faults), faults.names);
    // Read once and used for both the payload and applyTimestamp(). Two readings of a running
    // clock could fall on either side of a 5 s boundary and disagree.
    const QDateTime dataTime = lastUpload(reportedNow());
    QJsonObject payload = cloudPayload(*index, lastUpload(now()), dataTime);
    applyTimestamp(payload, dataTime, faults);
    return served(ServerKind::cloud, request, *index, code,
                  planFor(figureReply(payload, FigurePlace::sensor, faults), faults), faults.names);
}

ReplyPlan SimServer::cloudPara(const HttpRequest& request) {
    const QString code = request.queryValue(QStringLiteral("unique_code"));
    const std::optional<int> index = batteryIndex(code);
    const ActiveFaults faults = m_faults.take(Endpoint::cloudPara, code);
    if (!index)
        return served(ServerKind::cloud, request, -1, code,
                      planFor(jsonError(QStringLiteral("unknown unique_code"), 404), faults), faults.names);
    QJsonObject payload{{QStringLiteral("sensor"), battery(*index).parameters()},
                        {QStringLiteral("unique_code"), code}};
    // Parameters use the unrounded time; the 5 s upload grid applies to the figures of cloudData()
    // only.
    applyTimestamp(payload, reportedNow(), faults);
    return served(ServerKind::cloud, request, *index, code,
                  planFor(figureReply(payload, FigurePlace::sensor, faults), faults), faults.names);
}

ReplyPlan SimServer::validateCode(const HttpRequest& request) {
    // Spaces around the code are ignored here, whereas cloudData() and cloudPara() look it up as
    // given.
    const QString code = request.queryValue(QStringLiteral("code")).trimmed();
    const std::optional<int> index = batteryIndex(code);
    const ActiveFaults faults = m_faults.take(Endpoint::validate, code);
    QString message;
    if (code.isEmpty())
        message = QStringLiteral("Missing battery code.");
    else if (index)
        message = QStringLiteral("Battery code is valid.");
    else
        message = QStringLiteral("Battery code not found.");
    // Plain ASCII text has the same bytes in Latin-1 and UTF-8, so the message needs accented
    // letters for this fault to show.
    if (faults.latin1)
        message += QStringLiteral(" (v\u00e9rifi\u00e9)");
    const QJsonObject payload{{QStringLiteral("valid"), index.has_value()},
                              {QStringLiteral("message"), message}};
    // An unknown or missing code is not turned into an error status here; the caller has to read
    // the valid field.
    return served(ServerKind::cloud, request, index.value_or(-1), code,
                  planFor(jsonReply(payload, faults), faults), faults.names);
}

ReplyPlan SimServer::deleteRule(const HttpRequest& request) {
    // The request names no battery, so the faults are taken with an empty code.
    const ActiveFaults faults = m_faults.take(Endpoint::deleteRule, {});
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    const QJsonValue id = doc.object().value(QStringLiteral("ruleId"));
    const double number = id.toDouble(std::nan(""));
    // Accepts whole JSON numbers only: 12 and -3 pass, while 12.5, the string "12" and a missing
    // ruleId are refused. The bound of 9e15 lies below 2^53, up to which a double holds every
    // integer exactly, so the cast to qint64 below loses nothing.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !id.isDouble() ||
        std::floor(number) != number || std::abs(number) > 9e15) {
        const QJsonObject payload{
            {QStringLiteral("success"), false},
            {QStringLiteral("message"), QStringLiteral("body must be a JSON object with an "
                                                       "integer ruleId")}};
        return served(ServerKind::cloud, request, -1, {}, planFor(jsonReply(payload, faults, 400), faults),
                      faults.names);
    }
    const auto ruleId = static_cast<qint64>(number);
    // The rule counts as deleted only when none of these four faults replaces or withholds the
    // success reply. A client that saw such a failure can thus retry, and the list shows the
    // deletion once it was answered.
    const bool answered = !faults.hang && !faults.drop && !faults.status && !faults.notJson;
    if (answered)
        m_deletedRules.append(ruleId);
    const QJsonObject payload{{QStringLiteral("success"), true}, {QStringLiteral("ruleId"), ruleId}};
    return served(ServerKind::cloud, request, -1, {}, planFor(jsonReply(payload, faults), faults),
                  faults.names);
}

ReplyPlan SimServer::otaFile(const HttpRequest& request) {
    const ActiveFaults faults = m_faults.take(Endpoint::ota, {});
    // Drops the 5 characters of "/ota/", so /ota/manifest.json gives manifest.json. The name is
    // only compared with the two known ones and never used to open a file.
    const QString name = request.path.mid(5);
    HttpReply reply;
    if (request.method != "GET") {
        reply = jsonError(QStringLiteral("use GET"), 405);
    } else if (name == QLatin1String("manifest.json")) {
        reply = jsonReply(QJsonObject{{QStringLiteral("version"), m_config.publishedFirmwareVersion},
                                      {QStringLiteral("bin"), publishedFile()}},
                          faults);
    } else if (name == publishedFile()) {
        reply = HttpReply::text(m_publishedImage, 200, "application/octet-stream");
    } else {
        reply = jsonError(QStringLiteral("no such file"), 404);
    }
    // The 405 and 404 replies come through here as well, so faults on this endpoint apply to them
    // too.
    return served(ServerKind::cloud, request, -1, {}, planFor(reply, faults), faults.names);
}

} // namespace zsim
