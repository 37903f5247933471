// The service without a window: polling, rules, history and outputs on a QCoreApplication.
// Started as `zelvion-bms-monitor --headless` (the launcher hands over to this program) or
// directly.
#include "app/command_line.h"
#include "app/service_app.h"

#include <QStringList>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const app::Command command = app::parseServiceCommandLine(arguments);
    if (command.kind != app::Command::Kind::run)
        return app::printCommand(command);
    return headless::runService(argc, argv);
}
