// The paced firmware upload (1024-byte chunks, each awaited until flushed, Nagle's algorithm off)
// of a 1.5 MiB image to the simulator's module over loopback, next to writing the same request
// in one go. Prints the median of each and their ratio (target: paced ≤ 3 × one go).

#include "core/maintenance/firmware_upload.h"
#include "sim/firmware.h"
#include "sim/sim_server.h"

#include <QCoreApplication>
#include <QCoro/QCoroAbstractSocket>
#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace {

// 1,572,864 bytes, exactly 1536 chunks of 1024, so there is no short last chunk.
constexpr int kImageBytes = 1536 * 1024;

// Takes the upper middle value without averaging: 7 values give the fourth smallest, 4 values the
// third. The list must not be empty.
double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

// The arguments are taken by value because the coroutine keeps using them after it has been
// suspended; its frame then holds its own copies. A failed upload is reported, yet its time is
// still returned and counted.
QCoro::Task<double> paced(QString host, quint16 port, QByteArray image) {
    QElapsedTimer timer;
    timer.start();
    const maintenance::UploadOutcome outcome =
        co_await maintenance::uploadFirmware(host, port, image, std::nullopt, [](double) { return true; });
    const double ms = timer.nsecsElapsed() / 1e6;
    if (outcome.kind != maintenance::UploadOutcome::Kind::succeeded)
        std::fprintf(stderr, "paced upload failed: %s\n", qPrintable(outcome.message));
    co_return ms;
}

// The same request as one write, read until the module closes.
QCoro::Task<double> oneGo(QString host, quint16 port, QByteArray image) {
    QElapsedTimer timer;
    timer.start();
    QTcpSocket socket;
    socket.connectToHost(host, port);
    // The outcome is not looked at here: without a connection the loop below is skipped, the reply
    // stays empty and the failure is printed.
    co_await qCoro(socket).waitForConnected(std::chrono::seconds(10));
    // Head and image are joined into one buffer; the socket sends it while the coroutine waits for
    // the reply.
    socket.write(maintenance::uploadRequestHead(host, port, image.size()) + image);
    QByteArray reply;
    // Ends when the module closes the connection or when 30 seconds pass without data.
    while (socket.state() == QAbstractSocket::ConnectedState) {
        if (!co_await qCoro(socket).waitForReadyRead(std::chrono::seconds(30)))
            break;
        reply += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after which the loop does not run
    // again.
    reply += socket.readAll();
    const double ms = timer.nsecsElapsed() / 1e6;
    if (!reply.contains("200 OK"))
        std::fprintf(stderr, "one-go upload failed: %s\n", reply.left(80).constData());
    co_return ms;
}

// Has to run inside the event loop, because QCoreApplication::exit has no effect before exec() has
// begun.
QCoro::Task<> run(int rounds) {
    zsim::SimServer sim;
    if (auto started = sim.start(); !started) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(started.error()));
        QCoreApplication::exit(1);
        co_return;
    }
    const QString host = sim.module(0).address.toString();
    const quint16 port = sim.module(0).upgradePort;
    const QByteArray image = zsim::makeFirmwareImage(QStringLiteral("2.0.0"), kImageBytes);
    QList<double> pacedMs;
    QList<double> oneGoMs;
    co_await paced(host, port, image); // warm-up
    // The two kinds take turns, so a change in the machine's load touches both medians.
    for (int i = 0; i < rounds; ++i) {
        pacedMs << co_await paced(host, port, image);
        oneGoMs << co_await oneGo(host, port, image);
    }
    const double p = median(pacedMs);
    const double o = median(oneGoMs);
    std::printf("image: %d bytes (%d chunks of 1024), %d rounds, loopback to the simulator's module\n",
                kImageBytes, kImageBytes / 1024, rounds);
    std::printf("paced upload (chunk, flush, progress): median %.1f ms (min %.1f)\n", p,
                *std::min_element(pacedMs.cbegin(), pacedMs.cend()));
    std::printf("same bytes in one write:               median %.1f ms (min %.1f)\n", o,
                *std::min_element(oneGoMs.cbegin(), oneGoMs.cend()));
    // 30 ms against 12 ms prints 2.50, within the target.
    std::printf("ratio paced / one write: %.2f (target <= 3)\n", p / o);
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    int rounds = 7;
    const QStringList args = app.arguments();
    // At least one round is enforced, which keeps the lists for the medians from being empty.
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i >= 0 && i + 1 < args.size())
        rounds = std::max(1, args.at(i + 1).toInt());
    // The zero timer fires once exec() runs. The task returned by run is dropped: a QCoro task
    // starts at once and carries on without its handle, until it calls exit itself.
    QTimer::singleShot(0, &app, [rounds] { run(rounds); });
    return app.exec();
}
