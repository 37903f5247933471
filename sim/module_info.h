#pragma once

#include <QHostAddress>
#include <QString>
#include <QUrl>

namespace zsim {

// Where one battery's module can be reached.
struct ModuleInfo {
    int index = -1;
    QString code;
    QHostAddress address;    // 127.0.0.2 for the first module
    quint16 dataPort = 0;    // GET /data (80 by default)
    quint16 upgradePort = 0; // GET /data and POST /ota (7000 by default)

    // "http://127.0.0.2" on port 80, otherwise "http://127.0.0.2:<dataPort>".
    QUrl dataUrl() const;
    // What a user enters as the module's DNS address: "127.0.0.2", or "127.0.0.2:<dataPort>"
    // when the data port is not 80.
    QString dnsAddress() const;
};

} // namespace zsim
