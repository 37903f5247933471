#pragma once

#include <QString>
#include <QStringList>

class Preferences;

// Where this installation finds the outside world. Read from the group "deployment" of the
// preference store (the user's file first, then the system-wide file); the application never
// writes it. Every address is a setting so that tests and the demo can point it at loopback.
struct DeploymentSettings {
    static const QString kDefaultCloudUrl;
    static const QString kDefaultIpEchoUrl;
    static const QString kDefaultSetupModuleUrl;
    static const QString kDefaultDemoCodes;

    QString cloudUrl = kDefaultCloudUrl;             // built-in cloud server, also the default of baseUrl
    QString serverToken;                             // server access token; no built-in value, never logged
    QString ipEchoUrl = kDefaultIpEchoUrl;           // public IP echo service
    QString setupModuleUrl = kDefaultSetupModuleUrl; // a module in setup mode
    QString demoCodes = kDefaultDemoCodes;           // comma-separated demo battery codes

    static DeploymentSettings load(const Preferences& store);
    QStringList demoCodeList() const;
};
