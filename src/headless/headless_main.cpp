// The service without a window: polling, rules and outputs on a QCoreApplication. Started as
// `zelvion-bms-monitor --headless` (the launcher hands over to this program) or directly.
#include "core/platform/logging.h"
#include "headless/headless_app.h"

#include <QCoreApplication>
#include <QTimer>

int main(int argc, char* argv[]) {
    installPlainLogFormat();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Zelvion"));
    QCoreApplication::setApplicationName(QStringLiteral("zelvion-bms-monitor"));
    QCoreApplication::setApplicationVersion(QStringLiteral(ZELVION_VERSION));
    int code = 0;
    {
        headless::HeadlessApp service;
        headless::installSignalHandlers(service);
        QTimer::singleShot(0, &app, [&service] { service.run(); });
        code = QCoreApplication::exec();
    }
    return code;
}
