/*
 * Answers the HTTP requests of the simulated cloud: battery figures and parameters, code
 * validation, rule deletion and firmware downloads. handle() picks the endpoint by path and, for
 * the PHP paths, checks method and token before anything else. Each endpoint takes its active
 * faults from the shared world once, builds a normal reply and lets the faults shape it on the way
 * into a reply plan. Figures are computed for the last upload on the world's real clock but
 * stamped from its reported clock, so the two times can differ.
 */
#include "sim/cloud_server.h"

#include "sim/battery_model.h"
#include "sim/control_api.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimeZone>
#include <cmath>

namespace zsim {

namespace {
constexpr qint64 kUploadIntervalMs = 5000; // a module uploads its figures every 5 s

HttpReply jsonError(const QString& message, int status) {
    return HttpReply::json(QJsonObject{{QStringLiteral("error"), message}}, status);
}

// The modules upload to the cloud every 5 seconds: the last upload at or before `at`.
QDateTime lastUpload(const QDateTime& at) {
    const qint64 ms = at.toMSecsSinceEpoch();
    // The second modulo keeps the remainder non-negative before 1970 too: 12,345 ms goes back to
    // 10,000, and -1 ms goes back to -5000 instead of forward to 0.
    const qint64 sinceUpload = ((ms % kUploadIntervalMs) + kUploadIntervalMs) % kUploadIntervalMs;
    return QDateTime::fromMSecsSinceEpoch(ms - sinceUpload, QTimeZone::utc());
}
} // namespace

CloudServer::CloudServer(World& world, ControlApi& control, QObject* parent)
    : ListeningService(world, ServerKind::cloud, -1, world.config().cloudAddress, world.config().cloudPort,
                       kMaxRequestBytes, parent),
      m_control(control) {}

HttpReply CloudServer::errorReply(const QString& message, int status) const {
    return jsonError(message, status);
}

ReplyPlan CloudServer::handle(const HttpRequest& request) {
    const QString& path = request.path;
    // Control and firmware paths are dispatched before the method and token checks below, so
    // neither applies to them here. The slash in the prefix keeps a path such as /_simulator out.
    if (path == QLatin1String("/_sim") || path.startsWith(QLatin1String("/_sim/")))
        return m_control.handle(request);
    if (path.startsWith(QLatin1String("/ota/")))
        return firmwareFile(request);

    const bool isPhp = path == QLatin1String("/data.php") || path == QLatin1String("/para.php") ||
                       path == QLatin1String("/validate_code.php") ||
                       path == QLatin1String("/api/delete_rule.php");
    // The order of checks decides the status: an unknown path gives 404 whatever its method, a
    // wrong method gives 405 even with a bad token, and 403 comes last.
    if (!isPhp)
        return served(request, plainPlan(jsonError(QStringLiteral("not found"), 404)));
    const QByteArray wantedMethod = path == QLatin1String("/api/delete_rule.php") ? "POST" : "GET";
    if (request.method != wantedMethod)
        return served(request, plainPlan(jsonError(
                                   QStringLiteral("use %1").arg(QString::fromLatin1(wantedMethod)), 405)));
    if (!tokenOk(request)) {
        // The code is read here just to attribute the refused request to a battery, with -1 for an
        // unknown one. The request returns before any faults are taken.
        const QString code =
            request.queryValue(path == QLatin1String("/validate_code.php") ? QStringLiteral("code")
                                                                           : QStringLiteral("unique_code"));
        return served(request, m_world.batteryIndex(code).value_or(-1), code,
                      plainPlan(jsonError(QStringLiteral("invalid token"), 403)));
    }
    if (path == QLatin1String("/data.php"))
        return sensorReply(request, Endpoint::cloudData);
    if (path == QLatin1String("/para.php"))
        return sensorReply(request, Endpoint::cloudPara);
    if (path == QLatin1String("/validate_code.php"))
        return validateCode(request);
    // Reached for the one path left in the list above. A path added to that list needs its own
    // branch before this line, or it would be treated as a rule deletion.
    return deleteRule(request);
}

bool CloudServer::tokenOk(const HttpRequest& request) const {
    // The parameter must be present as well as equal, so a missing token is not judged by whatever
    // value queryValue() gives for it.
    return request.hasQuery(QStringLiteral("token")) &&
           request.queryValue(QStringLiteral("token")) == m_world.config().token;
}

QJsonObject CloudServer::dataPayload(int index) {
    // Both clocks are cut to the upload interval separately.
    return payload(index, lastUpload(m_world.now()), lastUpload(m_world.reportedNow()));
}

// `figuresTime` selects the simulated state and `dataTime` fills the time stamps. `index` must be
// an existing battery, as it is used without a check.
QJsonObject CloudServer::payload(int index, const QDateTime& figuresTime, const QDateTime& dataTime) {
    const SimConfig& config = m_world.config();
    BatteryModel& b = m_world.battery(index);
    const QString localIp = config.moduleAddress(index).toString();
    // Moves the battery model's committed state forward, so building a payload is not a pure read.
    // The keys added next are ones the model does not produce.
    QJsonObject sensor = b.figures(figuresTime);
    sensor.insert(QStringLiteral("latest_firmware_version"), config.publishedFirmwareVersion);
    sensor.insert(QStringLiteral("latest_firmware_file"), m_world.publishedFile());
    sensor.insert(QStringLiteral("local_ip"), localIp);
    sensor.insert(QStringLiteral("ip_address"), b.profile().publicIp);
    return QJsonObject{
        {QStringLiteral("sensor"), sensor},
        {QStringLiteral("ts"), cloudTimeText(dataTime)},
        {QStringLiteral("timezone"), QString::fromUtf8(config.siteZone.id())},
        {QStringLiteral("last_update"),
         dataTime.toTimeZone(config.siteZone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
        {QStringLiteral("local_ip"), localIp},
        {QStringLiteral("ip_address"), b.profile().publicIp},
        {QStringLiteral("unique_code"), b.profile().code},
    };
}

// GET /data.php: the battery's figures as last uploaded; GET /para.php: its BMS parameters now.
ReplyPlan CloudServer::sensorReply(const HttpRequest& request, Endpoint endpoint) {
    const QString code = request.queryValue(QStringLiteral("unique_code"));
    const std::optional<int> index = m_world.batteryIndex(code);
    // Taken before the code is checked, so the 404 for an unknown battery passes through the
    // faults as well.
    const ActiveFaults faults = m_world.faults().take(endpoint, code);
    if (!index)
        return served(request, -1, code,
                      planFor(jsonError(QStringLiteral("unknown unique_code"), 404), faults), faults.names);
    QJsonObject reply;
    QDateTime dataTime;
    if (endpoint == Endpoint::cloudData) {
        dataTime = lastUpload(m_world.reportedNow());
        const QDateTime figuresTime = lastUpload(m_world.now());
        reply = payload(*index, figuresTime, dataTime);
        if (!faults.cellDrifts.isEmpty()) {
            // toObject() returns a copy, so the changed figures have to be inserted back into the
            // reply.
            QJsonObject sensor = reply.value(QStringLiteral("sensor")).toObject();
            applyCellDrift(sensor, figuresTime, faults);
            reply.insert(QStringLiteral("sensor"), sensor);
        }
    } else {
        // Parameters do not depend on time or uploads, so this branch uses the reported clock as
        // it is, without cutting it to the upload interval.
        reply = QJsonObject{{QStringLiteral("sensor"), m_world.battery(*index).parameters()},
                            {QStringLiteral("unique_code"), code}};
        dataTime = m_world.reportedNow();
    }
    // Runs after both branches because it needs the finished reply and the data time that each of
    // them sets.
    applyTimestamp(reply, dataTime, faults);
    return served(request, *index, code, planFor(figureReply(reply, FigurePlace::sensor, faults), faults),
                  faults.names);
}

ReplyPlan CloudServer::validateCode(const HttpRequest& request) {
    // Spaces around the code are dropped here, whereas sensorReply() looks the code up as sent.
    const QString code = request.queryValue(QStringLiteral("code")).trimmed();
    const std::optional<int> index = m_world.batteryIndex(code);
    const ActiveFaults faults = m_world.faults().take(Endpoint::validate, code);
    QString message;
    // An unknown code is a normal answer with valid set to false, not an error reply as in
    // sensorReply(). The empty code is tested first to get its own message.
    if (code.isEmpty())
        message = QStringLiteral("Missing battery code.");
    else if (index)
        message = QStringLiteral("Battery code is valid.");
    else
        message = QStringLiteral("Battery code not found.");
    // The other messages are plain ASCII, which has the same bytes in Latin-1 and UTF-8. The
    // accented letters make the encodings differ: one byte, E9, against two, C3 A9.
    if (faults.latin1)
        message += QStringLiteral(" (v\u00e9rifi\u00e9)");
    const QJsonObject reply{{QStringLiteral("valid"), index.has_value()},
                            {QStringLiteral("message"), message}};
    return served(request, index.value_or(-1), code, planFor(jsonReply(reply, faults), faults), faults.names);
}

ReplyPlan CloudServer::deleteRule(const HttpRequest& request) {
    // The request names no battery, so the faults are taken with an empty code.
    const ActiveFaults faults = m_world.faults().take(Endpoint::deleteRule, {});
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &error);
    const QJsonValue id = doc.object().value(QStringLiteral("ruleId"));
    // A body that fails to parse gives an empty object and an undefined value here, so reading it
    // before the error check does no harm; NaN stands in for anything that is not a number.
    const double number = id.toDouble(std::nan(""));
    // JSON numbers are doubles: 7.5 is refused, 7 and -7 pass. The limit of 9e15 lies below 2^53,
    // so an accepted integer is held exactly and fits the cast to qint64.
    if (error.error != QJsonParseError::NoError || !doc.isObject() || !id.isDouble() ||
        std::floor(number) != number || std::abs(number) > 9e15) {
        const QJsonObject reply{
            {QStringLiteral("success"), false},
            {QStringLiteral("message"), QStringLiteral("body must be a JSON object with an integer ruleId")}};
        return served(request, planFor(jsonReply(reply, faults, 400), faults), faults.names);
    }
    const auto ruleId = static_cast<qint64>(number);
    // With any of these faults the client does not get the success reply, so the rule is not
    // recorded as deleted and the world agrees with what the client saw.
    const bool answered = !faults.hang && !faults.drop && !faults.status && !faults.notJson;
    if (answered)
        m_world.addDeletedRule(ruleId);
    const QJsonObject reply{{QStringLiteral("success"), true}, {QStringLiteral("ruleId"), ruleId}};
    return served(request, planFor(jsonReply(reply, faults), faults), faults.names);
}

ReplyPlan CloudServer::firmwareFile(const HttpRequest& request) {
    const ActiveFaults faults = m_world.faults().take(Endpoint::ota, {});
    const QString name = request.path.mid(5); // after "/ota/"
    HttpReply reply;
    // handle() sends firmware paths here before its own method check, so the method is tested
    // here.
    if (request.method != "GET") {
        reply = jsonError(QStringLiteral("use GET"), 405);
    } else if (name == QLatin1String("manifest.json")) {
        reply = jsonReply(QJsonObject{{QStringLiteral("version"), m_world.publishedVersion()},
                                      {QStringLiteral("bin"), m_world.publishedFile()},
                                      {QStringLiteral("sha256"), m_world.publishedSha256()}},
                          faults);
    } else if (const std::optional<QByteArray> file = m_world.otaFile(name)) {
        // The file bytes go out unchanged as the body; unlike the manifest, they meet the faults
        // just in planFor() below.
        reply = HttpReply::text(*file, 200, "application/octet-stream");
    } else {
        reply = jsonError(QStringLiteral("no such file"), 404);
    }
    return served(request, planFor(reply, faults), faults.names);
}

} // namespace zsim
