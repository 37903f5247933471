/*
 * Formats a module's address as a URL and as plain text, leaving out the port when it is HTTP's
 * default.
 */
#include "sim/module_info.h"

namespace zsim {

QUrl ModuleInfo::dataUrl() const {
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(address.toString());
    if (dataPort != 80)
        url.setPort(dataPort);
    return url;
}

QString ModuleInfo::dnsAddress() const {
    return dataPort == 80 ? address.toString()
                          : QStringLiteral("%1:%2").arg(address.toString()).arg(dataPort);
}

} // namespace zsim
