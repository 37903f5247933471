// The window program: reads its command line, then hands over to the background service, runs an
// export, or opens the window (src/app puts each together).
#include "app/command_line.h"
#include "app/headless_launch.h"
#include "app/window_app.h"
#include "core/history/history_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTimeZone>

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const app::Command command = app::parseWindowCommandLine(arguments);
    switch (command.kind) {
    case app::Command::Kind::help:
    case app::Command::Kind::version:
    case app::Command::Kind::invalid:
        return app::printCommand(command);
    case app::Command::Kind::headless:
        return headless::execHeadless(argc, argv);
    case app::Command::Kind::exportCsv: {
        const QCoreApplication qapp(argc, argv);
        QFile out, err;
        if (!out.open(stdout, QIODevice::WriteOnly) || !err.open(stderr, QIODevice::WriteOnly))
            return 1;
        return history::exportCommand(command.exportRequest, history::defaultHistoryPath(),
                                      QTimeZone::systemTimeZone(), out, err);
    }
    case app::Command::Kind::run:
        break;
    }
    return app::runWindowApp(argc, argv, command);
}
