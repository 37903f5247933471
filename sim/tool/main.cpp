// zelvion-sim: the device simulator as a program. See `zelvion-sim --help`.
#include "sim/sim_cli.h"
#include "sim/sim_server.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 1 and the notifier reads end 0. It is global because a signal handler
// receives no context pointer.
int g_signalPipe[2] = {-1, -1};

// Restricted to write(), which is async-signal-safe; Qt calls are not, so quitting is left to the
// event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// Flushes each line, so a reader on a pipe sees it at once.
void printLine(FILE* stream, const QString& line) {
    std::fputs(line.toLocal8Bit().constData(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// SIGINT and SIGTERM end the event loop, so the listeners close cleanly.
void quitOnSignals(QCoreApplication& app) {
    // Without the socket pair no handlers are installed, and the signals keep their previous
    // effect.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zelvion-sim"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));

    // Exit status 2 means a bad command line, 1 a failed start.
    const tl::expected<zsim::CliCommand, QString> cli = zsim::parseCommandLine(QCoreApplication::arguments());
    if (!cli) {
        printLine(stderr, QStringLiteral("zelvion-sim: ") + cli.error());
        printLine(stderr, QStringLiteral("Try 'zelvion-sim --help'."));
        return 2;
    }
    if (cli->action == zsim::CliCommand::Action::showText) {
        std::fputs(cli->text.toLocal8Bit().constData(), stdout);
        return 0;
    }

    zsim::SimServer sim(cli->config);
    const tl::expected<void, QString> started = sim.start();
    if (!started) {
        printLine(stderr, QStringLiteral("zelvion-sim: ") + started.error());
        return 1;
    }
    printLine(stdout, sim.addressSummary());
    if (!cli->quiet)
        QObject::connect(&sim, &zsim::SimServer::requestServed, &app,
                         [](const zsim::RequestRecord& r) { printLine(stdout, r.toLine()); });
    // Installed before the loop runs: a signal arriving in between leaves its byte in the socket,
    // and the notifier fires once exec() starts.
    quitOnSignals(app);
    const int rc = QCoreApplication::exec();
    // Closes the listeners while the application object still exists; the destructor's own stop()
    // then returns immediately.
    sim.stop();
    return rc;
}
