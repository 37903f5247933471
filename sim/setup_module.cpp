#include "sim/setup_module.h"

#include "sim/http_listener.h"
#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

namespace {
constexpr qint64 kMaxRequestBytes = 64 * 1024;

const QByteArray kSetupPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelvion_setup</title></head><body>"
    "<h1>Zelvion BMS module setup</h1>"
    "<form method=\"POST\" action=\"/wifi_save\">"
    "<label>SSID <input name=\"ssid\"></label><br>"
    "<label>Password <input name=\"password\" type=\"password\"></label><br>"
    "<button type=\"submit\">Save</button></form></body></html>\n";
} // namespace

SetupModule::SetupModule(World& world, QObject* parent)
    : QObject(parent), m_world(world),
      m_listener(new HttpListener([this](const HttpRequest& r) { return handle(r); }, this)) {
    m_listener->setMaxBodyBytes(kMaxRequestBytes);
}

SetupModule::~SetupModule() = default;

tl::expected<void, QString> SetupModule::listen() {
    return m_listener->listen(m_world.config().setupAddress, m_world.config().setupPort);
}

void SetupModule::close() {
    m_listener->close();
}

quint16 SetupModule::port() const {
    return m_listener->port();
}

ReplyPlan SetupModule::handle(const HttpRequest& request) {
    auto served = [&](ReplyPlan plan, const QStringList& faultNames = {}) {
        return m_world.served(ServerKind::setup, request, -1, {}, std::move(plan), faultNames);
    };
    if (request.rejectStatus != 0)
        return served(plainPlan(textReply(request.rejectReason, request.rejectStatus)));
    const bool isSave = request.path == QLatin1String("/wifi_save");
    const bool isRoot = request.path == QLatin1String("/");
    if (!isSave && !isRoot)
        return served(plainPlan(textReply(QStringLiteral("Not found"), 404)));
    const QByteArray wanted = isSave ? "POST" : "GET";
    if (request.method != wanted)
        return served(plainPlan(textReply(QStringLiteral("Use %1").arg(QString::fromLatin1(wanted)), 405)));
    const ActiveFaults faults = m_world.faults().take(Endpoint::setup, {});
    const ReplyPlan plan = isRoot
                               ? planFor(HttpReply::text(kSetupPage, 200, "text/html; charset=utf-8"), faults)
                               : save(request, faults);
    return served(plan, faults.names);
}

// POST /wifi_save: the form's ssid (required) and password.
ReplyPlan SetupModule::save(const HttpRequest& request, const ActiveFaults& faults) {
    const auto form = parseFormEncoded(request.body);
    QString ssid;
    QString password;
    bool haveSsid = false;
    for (const auto& [key, value] : form) {
        if (key == QLatin1String("ssid")) {
            ssid = value;
            haveSsid = true;
        } else if (key == QLatin1String("password")) {
            password = value;
        }
    }
    if (!haveSsid || ssid.trimmed().isEmpty())
        return planFor(textReply(QStringLiteral("Missing SSID"), 400), faults);
    const bool answered = !faults.hang && !faults.drop && !faults.status && !faults.notJson;
    if (answered) {
        m_world.saveWifi(ssid, password);
        Q_EMIT wifiCredentialsSaved(ssid, password);
    }
    const QByteArray page =
        "<!DOCTYPE html><html><body><h1>Credentials saved</h1><p>The module restarts and joins " +
        ssid.toHtmlEscaped().toUtf8() + ".</p></body></html>\n";
    return planFor(HttpReply::text(page, 200, "text/html; charset=utf-8"), faults);
}

} // namespace zsim
