/*
 * Polls one battery's parameters over HTTP and publishes each outcome through changed(). A timer
 * and the opening call both run fetch(), which builds a fresh address, waits for the reply and
 * stores the parsed set. A failed poll clears only the loaded flag, so the last good set stays
 * readable and the spinner does not return once a non-empty set has arrived.
 */
#include "core/detail/parameter_page_state.h"

#include "core/app/app_globals.h"
#include "core/detail/detail_fetch.h"
#include "core/platform/clock.h"
#include "core/platform/deployment_settings.h"
#include "core/platform/http_client.h"

#include <QTimer>
#include <QUrl>

ParameterPageState::ParameterPageState(const AppServices& services, QJsonObject batteryConfig,
                                       QObject* parent)
    : QObject(parent), m_services(services), m_batteryConfig(std::move(batteryConfig)) {}

ParameterPageState::~ParameterPageState() {
    if (m_pollTimer)
        m_pollTimer->stop();
}

void ParameterPageState::start() {
    fetch();
    m_pollTimer = new QTimer(this);
    // The period is read only here, so setPollPeriod has to be called before start() to take
    // effect.
    m_pollTimer->setInterval(m_pollPeriod);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { fetch(); });
    m_pollTimer->start();
}

bool ParameterPageState::isPolling() const {
    return m_pollTimer && m_pollTimer->isActive();
}

std::optional<QString> ParameterPageState::makeUrl() const {
    const DetailPollContext context{m_services.globals.baseUrl, m_services.deployment.serverToken,
                                    m_requestTimeout};
    return parameterRequestUrl(m_batteryConfig, context, m_services.clock.nowMs());
}

QCoro::Task<> ParameterPageState::fetch() {
    const std::optional<QString> url = makeUrl();
    if (!url)
        co_return;
    QPointer<ParameterPageState> self(this);
    HttpClient& http = m_services.http;
    const Result<HttpReply, HttpFailure> reply = co_await http.get(QUrl(*url), m_requestTimeout);
    // The page may have been destroyed during the wait, so no member may be touched before this
    // test.
    if (!self)
        co_return;
    Result<detail::ParameterSet> set = reply && reply->status == 200
                                           ? detail::readParameterReply(reply->body, reply->contentType)
                                           : Result<detail::ParameterSet>(failure(QString()));
    if (set) {
        m_parameters = std::move(*set);
        m_isLoaded = true;
    } else {
        m_isLoaded = false;
    }
    Q_EMIT changed();
}
