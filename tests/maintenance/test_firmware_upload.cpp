// The firmware image check, the manifest, and the upload's wire form at a listener on 127.0.0.1.

#include "core/maintenance/firmware.h"
#include "core/maintenance/firmware_upload.h"
#include "sim/firmware.h"
#include "support/result_checks.h"
#include "upload_listener.h"

#include <QCoro/QCoroTask>
#include <QCryptographicHash>
#include <QSignalSpy>
#include <QTest>

using namespace maintenance;
using namespace std::chrono_literals;

namespace {

// The size is the length of the whole file in bytes: goodImage(2500) is sent with a Content-Length
// of 2500 in wireForm.
QByteArray goodImage(int size) {
    return zsim::makeFirmwareImage(QStringLiteral("9.9.9"), size);
}

// toHex gives lower-case digits, the same form in which parseManifest hands on a digest.
QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// What one upload leaves behind. runUpload writes here through a raw pointer, so the object must
// stay alive until the upload has ended; a test that returns early on a failed check leaves that
// pointer dangling.
struct UploadRun {
    UploadOutcome outcome;
    QList<double> progress;
    bool done = false;
};

// Starts running at the call and goes on from the event loop after its first suspension; the
// callers drop the task and wait for `done` instead. Host, image and limits come by value because
// the coroutine outlives the statement that passed them. A negative `stopAfter` never stops the
// upload.
QCoro::Task<> runUpload(UploadRun* run, QString host, int port, QByteArray image, std::optional<QString> sha,
                        UploadLimits limits, int stopAfter) {
    run->outcome = co_await uploadFirmware(
        host, port, image, sha,
        [run, stopAfter](double p) {
            // The value is stored before the count is tested, so a `stopAfter` of 1 records one
            // progress value, finds 1 < 1 false and stops there.
            run->progress << p;
            return stopAfter < 0 || run->progress.size() < stopAfter;
        },
        limits);
    // Set last, so a test that sees `done` can read a complete outcome.
    run->done = true;
}

} // namespace

class TestFirmwareUpload : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Refusals are given as fragments of the message; the rows cover both sides of each limit,
    // such as exactly 4 MiB accepted and one byte more refused.
    void imageCheck_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("sha256");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        const QByteArray good = goodImage(4096);
        QByteArray badMagic = good;
        // 'M' is 0x4D, the value that the refusal below has to quote.
        badMagic[0] = 'M';
        const int flash = 4 * 1024 * 1024; // the modules' 4 MiB
        const QByteArray flashSized = goodImage(flash);
        const QByteArray oneByteMore = goodImage(flash + 1);
        const QByteArray tooLarge = goodImage(int(kModuleFlashBytes) + 16);
        QTest::newRow("good, no digest") << good << QString() << QString();
        QTest::newRow("good, its digest") << good << sha256Of(good) << QString();
        QTest::newRow("empty") << QByteArray() << QString() << "The firmware file is empty.";
        QTest::newRow("wrong magic") << badMagic << QString() << "starts with 0x4D, not 0xE9";
        // The 4096 in the message can only come from the image's own contents, as the check is
        // handed just the first 2048 bytes.
        QTest::newRow("cut in half") << good.left(2048) << QString()
                                     << "is incomplete (2048 of at least 4096 bytes)";
        // With 10 bytes the full length cannot be worked out, so the row expects no byte counts.
        QTest::newRow("cut inside the header") << good.left(10) << QString() << "is incomplete";
        QTest::newRow("exactly the flash size") << flashSized << QString() << QString();
        QTest::newRow("exactly the flash size, its digest")
            << flashSized << sha256Of(flashSized) << QString();
        QTest::newRow("one byte more than the flash")
            << oneByteMore << QString() << "too large for the module";
        QTest::newRow("larger than the flash") << tooLarge << QString() << "too large for the module";
        // A well-formed digest of other bytes; the image itself is good, so only the comparison
        // can fail.
        QTest::newRow("other digest") << good << sha256Of("other") << "does not match the published checksum";
        // The same word that parseManifest puts in place of a digest that is not text, so such a
        // manifest ends in a refusal here and not in an unchecked upload.
        QTest::newRow("digest not hex") << good << "invalid"
                                        << "does not match the published checksum";
    }
    void imageCheck() {
        QFETCH(QByteArray, image);
        QFETCH(QString, sha256);
        QFETCH(QString, refusal);
        // An empty column becomes nullopt, meaning that no digest was published. Passed on as an
        // empty string it would be a digest to compare with.
        const Result<void> checked =
            checkFirmwareImage(image, sha256.isEmpty() ? std::nullopt : std::optional<QString>(sha256));
        if (refusal.isEmpty()) {
            QVERIFY_RESULT(checked);
            return;
        }
        QVERIFY(!checked);
        QVERIFY2(checked.error().contains(refusal), qPrintable(checked.error()));
        // Holds for every refused row: the user is told that the module was left alone, whatever
        // the reason.
        QVERIFY(checked.error().endsWith(QLatin1String("Nothing was sent to the module.")));
    }

    // In the unreadable rows the last three columns are only fillers, because the test returns
    // before it compares them.
    void manifest_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("bin");
        QTest::addColumn<QString>("sha256"); // "-" for none
        // The upper-case digest must come out in lower case, to be comparable with a computed one.
        QTest::newRow("with digest") << QByteArray(R"({"version":"1.2.3","bin":"fw.bin","sha256":"ABCD"})")
                                     << true << "1.2.3"
                                     << "fw.bin"
                                     << "abcd";
        QTest::newRow("without digest, extra member")
            << QByteArray(R"({"version":"1.2.3","bin":"fw.bin","notes":"x"})") << true << "1.2.3"
            << "fw.bin"
            << "-";
        // A digest of the wrong type does not count as absent, which would switch the check off;
        // it turns into a text that no SHA-256 can equal.
        QTest::newRow("digest not text: can never match")
            << QByteArray(R"({"version":"1","bin":"a.bin","sha256":5})") << true << "1"
            << "a.bin"
            << "invalid";
        // Version and bin are both required as text: a number is not converted, and the whole
        // manifest is unreadable.
        QTest::newRow("version a number") << QByteArray(R"({"version":1.2,"bin":"fw.bin"})") << false << ""
                                          << ""
                                          << "-";
        QTest::newRow("no bin") << QByteArray(R"({"version":"1.2.3"})") << false << ""
                                << ""
                                << "-";
        QTest::newRow("array") << QByteArray(R"([1,2])") << false << ""
                               << ""
                               << "-";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << ""
                                  << ""
                                  << "-";
    }
    void manifest() {
        QFETCH(QByteArray, body);
        QFETCH(bool, readable);
        const Result<FirmwareManifest> m = parseManifest(HttpReply{200, body, "application/json"});
        QCOMPARE(bool(m), readable);
        if (!readable)
            return;
        QTEST(m->version, "version");
        QTEST(m->bin, "bin");
        QFETCH(QString, sha256);
        // "-" stands for a missing digest, which keeps that case apart from the present but
        // unusable "invalid".
        QCOMPARE(m->sha256.value_or(QStringLiteral("-")), sha256);
    }

    // Each path segment is encoded on its own, so a file in a subfolder of /ota/ is reachable;
    // a name that would leave the folder or hold an empty segment is refused.
    void fileAddressStaysInTheFolder_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("url"); // empty: refused
        QTest::newRow("plain") << "fw.bin"
                               << "http://127.0.0.1:1/ota/fw.bin";
        QTest::newRow("subfolder") << "esp32/fw-1.5.0.bin"
                                   << "http://127.0.0.1:1/ota/esp32/fw-1.5.0.bin";
        QTest::newRow("two subfolders") << "esp32/stable/fw.bin"
                                        << "http://127.0.0.1:1/ota/esp32/stable/fw.bin";
        // The slash stays a separator while the space, ?, # and % are escaped. Left as they are, ?
        // and # would end the path, and % would read as the start of an escape.
        QTest::newRow("reserved characters encoded") << "v 1/fw?y#z%.bin"
                                                     << "http://127.0.0.1:1/ota/v%201/fw%3Fy%23z%25.bin";
        // Only "/" splits the name, so this is one segment that merely begins with two dots; its
        // backslash is sent as %5C.
        QTest::newRow("backslash is no separator") << "..\\x.bin"
                                                   << "http://127.0.0.1:1/ota/..%5Cx.bin";
        QTest::newRow("dots inside a name") << "fw..bin"
                                            << "http://127.0.0.1:1/ota/fw..bin";
        QTest::newRow("parent folder") << "../x?y#z"
                                       << "";
        // Refused for holding a ".." segment at all; the path is not resolved first.
        QTest::newRow("parent folder inside") << "esp32/../../x.bin"
                                              << "";
        QTest::newRow("parent folder at the end") << "esp32/.."
                                                  << "";
        QTest::newRow("same folder") << "./fw.bin"
                                     << "";
        QTest::newRow("empty segment") << "esp32//fw.bin"
                                       << "";
        QTest::newRow("leading slash") << "/fw.bin"
                                       << "";
        QTest::newRow("trailing slash") << "esp32/"
                                        << "";
        // An empty name counts as a single empty segment.
        QTest::newRow("empty") << ""
                               << "";
    }
    void fileAddressStaysInTheFolder() {
        QFETCH(QString, name);
        QFETCH(QString, url);
        const Result<QString> address = firmwareFileUrl("http://127.0.0.1:1", name);
        // A refusal has no value and so compares as the empty string, which is what the refused
        // rows hold.
        QCOMPARE(address.value_or(QString()), url);
        if (!address)
            QCOMPARE(
                address.error(),
                QStringLiteral("The firmware file name \"%1\" does not name a file inside /ota/.").arg(name));
    }

    // The wire form byte for byte: the head, then the image unchanged; progress after each of the
    // three chunks of a 2500-byte image.
    void wireForm() {
        UploadListener module;
        QVERIFY(module.listen());
        const QByteArray image = goodImage(2500);
        UploadRun run;
        // The module's port is read after listen(), since it is not known before.
        runUpload(&run, QStringLiteral("127.0.0.1"), module.port(), image, sha256Of(image), {}, -1);
        // The wait runs the event loop, which drives both ends of the connection in this one
        // thread. A blocking wait would stall the upload.
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::succeeded);
        QCOMPARE(run.outcome.message, QStringLiteral("Upgrade succeeded!"));
        const QByteArray head = QByteArray("POST /ota HTTP/1.1\r\nHost: 127.0.0.1:") +
                                QByteArray::number(module.port()) +
                                "\r\nContent-Type: application/octet-stream\r\nContent-Length: 2500\r\n"
                                "Connection: close\r\n\r\n";
        QCOMPARE(module.received.left(head.size()), head);
        QCOMPARE(module.received.mid(head.size()), image);
        // Progress runs from 30 to 100 with the share of bytes sent: 1024 of 2500 gives 58.672,
        // 2048 gives 87.344, and the last chunk of 452 bytes gives 100.
        const QList<double> expected{30 + 70.0 * 1024 / 2500, 30 + 70.0 * 2048 / 2500, 100.0};
        QCOMPARE(run.progress, expected);
        // The listener learns of the close through the event loop, possibly after the upload has
        // ended, so the count is awaited.
        QTRY_COMPARE(module.disconnections, 1);
    }

    // The port is always written, 7000 included.
    void headWritesEveryPort() {
        QCOMPARE(uploadRequestHead("module.example", 7000, 0),
                 QByteArray("POST /ota HTTP/1.1\r\nHost: module.example:7000\r\nContent-Type: "
                            "application/octet-stream\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
    }

    // The outcome is judged by the reply's first line, up to the line feed. The kind is carried as
    // an int to give the column a plain type.
    void replies_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("message");
        QTest::newRow("200 with headers") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nok")
                                          << int(UploadOutcome::Kind::succeeded) << "Upgrade succeeded!";
        // The line is cut at "\n" alone, so the "\r" before it remains in the message.
        QTest::newRow("500 keeps its carriage return")
            << QByteArray("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n")
            << int(UploadOutcome::Kind::moduleRefused)
            << "Module responded: HTTP/1.1 500 Internal Server Error\r";
        QTest::newRow("no line feed: the whole text")
            << QByteArray("busy") << int(UploadOutcome::Kind::moduleRefused) << "Module responded: busy";
        QTest::newRow("nothing") << QByteArray() << int(UploadOutcome::Kind::moduleRefused)
                                 << "Module responded: ";
        // 0xFF and 0xFE never occur in UTF-8. The status line says 200, yet the upload fails: the
        // text as a whole has to decode before the status counts.
        QTest::newRow("malformed UTF-8")
            << QByteArray("HTTP/1.1 200 OK\r\n\xff\xfe") << int(UploadOutcome::Kind::connectionError)
            << "Connection error: the module's reply is not valid UTF-8";
    }
    void replies() {
        QFETCH(QByteArray, reply);
        UploadListener module;
        // Set before the upload starts, so that the listener has it when the image is complete.
        module.reply = reply;
        QVERIFY(module.listen());
        UploadRun run;
        runUpload(&run, QStringLiteral("127.0.0.1"), module.port(), goodImage(3000), std::nullopt, {}, -1);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QFETCH(int, kind);
        QCOMPARE(int(run.outcome.kind), kind);
        QTEST(run.outcome.message, "message");
    }

    // A module that keeps the connection open after "200 OK" fails by the reply limit, and the
    // connection is closed.
    void moduleKeepsConnectionOpen() {
        UploadListener module;
        module.ending = UploadListener::Ending::keepOpen;
        QVERIFY(module.listen());
        UploadRun run;
        UploadLimits limits;
        // Only the wait for the reply is shortened; the other limits keep their defaults.
        limits.reply = 300ms;
        runUpload(&run, QStringLiteral("127.0.0.1"), module.port(), goodImage(2048), std::nullopt, limits,
                  -1);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::connectionError);
        QVERIFY2(run.outcome.message.startsWith(QLatin1String("Connection error: ")),
                 qPrintable(run.outcome.message));
        // All bytes went out before the wait for the reply failed, so a progress of 100 does not
        // mean success.
        QCOMPARE(run.progress.last(), 100.0);
        QTRY_COMPARE(module.disconnections, 1);
    }

    // Refusals happen before any connection: the listener never sees one.
    void refusedImagesNeverConnect() {
        UploadListener module;
        QVERIFY(module.listen());
        UploadRun run;
        runUpload(&run, QStringLiteral("127.0.0.1"), module.port(), QByteArray(), std::nullopt, {}, -1);
        QTRY_VERIFY(run.done);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::imageRefused);
        QVERIFY(run.progress.isEmpty());
        // Gives a connection made by mistake time to arrive; without it the count below could be 0
        // merely because the listener had not run yet.
        QTest::qWait(50);
        QCOMPARE(module.connections, 0);
    }

    void portsOutOfRange_data() {
        QTest::addColumn<int>("port");
        // 72536 cut to 16 bits is 7000, so an unchecked conversion would send the image to a valid
        // port.
        QTest::newRow("above 65535 (would wrap to a real port)") << 65536 + 7000;
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -7000;
    }
    void portsOutOfRange() {
        QFETCH(int, port);
        UploadRun run;
        // The image is good and has no digest to fail on, which leaves the port as the only reason
        // for a refusal.
        runUpload(&run, QStringLiteral("127.0.0.1"), port, goodImage(2048), std::nullopt, {}, -1);
        QTRY_VERIFY(run.done);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::connectionError);
        // The message has to quote the number as it was passed, 72536 and not 7000.
        QVERIFY2(run.outcome.message.contains(QString::number(port)), qPrintable(run.outcome.message));
    }

    void refusedConnection() {
        quint16 closedPort = 0;
        {
            // Listening on port 0 makes the system pick a free port. The probe closes at the end
            // of this block, and nothing listens there when the upload tries it.
            QTcpServer probe;
            QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
            closedPort = probe.serverPort();
        }
        UploadRun run;
        runUpload(&run, QStringLiteral("127.0.0.1"), closedPort, goodImage(2048), std::nullopt, {}, -1);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::connectionError);
        // Progress starts with the first chunk sent, so a failed connection reports none.
        QVERIFY(run.progress.isEmpty());
    }

    // A receiver that says stop after the first chunk: nothing more goes out, no message, closed.
    void stopsAfterOneChunk() {
        UploadListener module;
        QVERIFY(module.listen());
        UploadRun run;
        // The image would take ten chunks; the 1 makes the progress callback return false after
        // the first.
        runUpload(&run, QStringLiteral("127.0.0.1"), module.port(), goodImage(10 * 1024), std::nullopt, {},
                  1);
        QTRY_VERIFY_WITH_TIMEOUT(run.done, 10000);
        QCOMPARE(run.outcome.kind, UploadOutcome::Kind::stopped);
        QVERIFY(run.outcome.message.isEmpty());
        QCOMPARE(run.progress.size(), 1);
        QTRY_COMPARE(module.disconnections, 1);
        // Everything before bodyStart() is the request head, so the difference counts image bytes
        // only.
        QCOMPARE(module.received.size() - module.bodyStart(), kUploadChunkBytes);
    }
};

// Needs no display: a core application still provides the event loop that the sockets run on.
QTEST_GUILESS_MAIN(TestFirmwareUpload)
#include "test_firmware_upload.moc"
