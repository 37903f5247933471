/*
 * Plays a module in setup mode: it serves a Wi-Fi form and takes the form's post. Both routes draw
 * their faults in handle(), which logs the plan whichever route made it. save() passes the
 * credentials to the world and emits a signal, but only when the faults let its confirmation
 * through.
 */
#include "sim/setup_module.h"

#include "sim/reply_builder.h"
#include "sim/world.h"

namespace zsim {

namespace {
// The form's action and input names must match the route in handle() and the keys that save()
// looks for.
const QByteArray kSetupPage =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelvion_setup</title></head><body>"
    "<h1>Zelvion BMS module setup</h1>"
    "<form method=\"POST\" action=\"/wifi_save\">"
    "<label>SSID <input name=\"ssid\"></label><br>"
    "<label>Password <input name=\"password\" type=\"password\"></label><br>"
    "<button type=\"submit\">Save</button></form></body></html>\n";
} // namespace

SetupModule::SetupModule(World& world, QObject* parent)
    : ListeningService(world, ServerKind::setup, -1, world.config().setupAddress, world.config().setupPort,
                       kMaxRequestBytes, parent) {}

ReplyPlan SetupModule::handle(const HttpRequest& request) {
    if (const auto refusal = routeRefusal(request, {{"/", "GET"}, {"/wifi_save", "POST"}}))
        return served(request, plainPlan(*refusal));
    const ActiveFaults faults = m_world.faults().take(Endpoint::setup, {});
    // routeRefusal() has let through only the two listed routes, so a path other than "/" is the
    // save.
    const ReplyPlan plan = request.path == QLatin1String("/")
                               ? planFor(HttpReply::text(kSetupPage, 200, "text/html; charset=utf-8"), faults)
                               : save(request, faults);
    return served(request, plan, faults.names);
}

// POST /wifi_save: the form's ssid (required) and password.
ReplyPlan SetupModule::save(const HttpRequest& request, const ActiveFaults& faults) {
    const auto form = parseFormEncoded(request.body);
    QString ssid;
    QString password;
    bool haveSsid = false;
    // Fields with other names are ignored, and when a name is repeated the last value counts.
    for (const auto& [key, value] : form) {
        if (key == QLatin1String("ssid")) {
            ssid = value;
            haveSsid = true;
        } else if (key == QLatin1String("password")) {
            password = value;
        }
    }
    // Trimming serves only this check: a name of nothing but spaces is refused, while any other is
    // saved with its spaces kept.
    if (!haveSsid || ssid.trimmed().isEmpty())
        return planFor(textReply(QStringLiteral("Missing SSID"), 400), faults);
    // A delay does not count as a failure, so a late answer still saves the credentials.
    const bool answered = !faults.hang && !faults.drop && !faults.status && !faults.notJson;
    if (answered) {
        m_world.saveWifi(ssid, password);
        Q_EMIT wifiCredentialsSaved(ssid, password);
    }
    // The name comes from the request, so it is escaped: one such as A<B shows as typed instead of
    // opening a tag.
    const QByteArray page =
        "<!DOCTYPE html><html><body><h1>Credentials saved</h1><p>The module restarts and joins " +
        ssid.toHtmlEscaped().toUtf8() + ".</p></body></html>\n";
    return planFor(HttpReply::text(page, 200, "text/html; charset=utf-8"), faults);
}

} // namespace zsim
