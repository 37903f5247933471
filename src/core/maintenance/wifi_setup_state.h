#pragma once

#include "core/app/app_services.h"
#include "core/platform/result.h"
#include "core/platform/user_prompts.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class QHostAddress;
struct HttpReply;
struct HttpFailure;

namespace maintenance {

// The computer's own network addresses and a signal when its connectivity changes.
class NetworkWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // The addresses of every interface, loopback and link-local ones excluded.
    virtual QList<QHostAddress> addresses() const = 0;

Q_SIGNALS:
    void changed();
};

// The real one: QNetworkInterface, with change events from QNetworkInformation where the
// platform has a backend (the 2-second detection covers the rest).
class SystemNetworkWatch final : public NetworkWatch {
    Q_OBJECT
public:
    explicit SystemNetworkWatch(QObject* parent = nullptr);
    QList<QHostAddress> addresses() const override;
};

// Whether one of `addresses` lies on a module's setup network (its text begins with "192.168.4.").
bool onSetupNetwork(const QList<QHostAddress>& addresses);

// An application/x-www-form-urlencoded body: UTF-8, blank as "+", everything but letters,
// digits and "*-._" percent-encoded.
QByteArray formEncode(const QList<std::pair<QString, QString>>& fields);

// What the screen tells the user, and the console, after sending the credentials.
struct WifiSaveOutcome {
    OutcomeIcon icon = OutcomeIcon::failure;
    QString title;
    QString message;
    QString logLine;
};

// The decision on the module's answer to the credentials. Its status code is the only part of the
// reply that counts: 200 means saved (the message names `ssid`), any other is an error naming the
// status, and no reply at all (the time limit included) is a time-out.
WifiSaveOutcome wifiSaveOutcome(const Result<HttpReply, HttpFailure>& reply, const QString& ssid);

// The Wi-Fi setup screen's state: detection of the setup network every 2 seconds and on change
// events, and sending the home network's credentials to the module.
class WifiSetupState final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WifiSetupState)
public:
    static constexpr std::chrono::milliseconds kDetectInterval{2000};
    static constexpr std::chrono::milliseconds kPokeTimeout{2000};
    static constexpr std::chrono::milliseconds kSendTimeout{12'000};

    WifiSetupState(const AppServices& services, UserPrompts& prompts, NetworkWatch& network,
                   QObject* parent = nullptr);
    ~WifiSetupState() override;

    // Opening: the change subscription and the timer, then the first detection.
    void open();
    // The first frame has been drawn: the throw-away request to the module.
    void firstFrameDrawn();
    // Closing: subscription and timer released; later results change nothing.
    void screenClosed();

    bool checkingAp() const { return m_checkingAp; }
    bool isOnSetupNetwork() const { return m_onSetupNetwork; }
    bool hidePassword() const { return m_hidePassword; }
    bool sending() const { return m_sending; }
    const QString& ssidError() const { return m_ssidError; }
    const QString& ssid() const { return m_ssid; }
    const QString& password() const { return m_password; }

    void setSsid(const QString& text);
    void setPassword(const QString& text) { m_password = text; }
    void togglePasswordVisibility();
    // "Retry" and every tick.
    void detectAp();
    // "Save & send".
    QCoro::Task<> sendToEsp32();

    // Tests shorten these.
    void setDetectInterval(std::chrono::milliseconds interval) { m_timer.setInterval(interval); }
    void setSendTimeout(std::chrono::milliseconds timeout) { m_sendTimeout = timeout; }

Q_SIGNALS:
    void changed();
    // A request to the module's address was made to make the system ask for local network access.
    void localNetworkPoked();

private:
    void startConnectivityListeners();
    QCoro::Task<> triggerLocalNetworkPermission();
    QString moduleAddress() const;

    AppServices m_services;
    UserPrompts& m_prompts;
    NetworkWatch& m_network;
    QTimer m_timer;
    QMetaObject::Connection m_subscription;
    bool m_checkingAp = true;
    bool m_onSetupNetwork = false;
    bool m_hidePassword = true;
    bool m_sending = false;
    bool m_shown = true;
    QString m_ssid;
    QString m_password;
    QString m_ssidError;
    std::chrono::milliseconds m_sendTimeout = kSendTimeout;
};

} // namespace maintenance
