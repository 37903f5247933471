// The HTTP client on whatever a server sends: a server on 127.0.0.1 answers the request with the
// input (after its first byte) and closes the connection, or, when the first byte is odd, leaves
// it open until the request's time limit. The client's header checks and libcurl's framing
// decide; a reply never holds more than its cap, its status is a final one, and a failure is
// one of the kinds callers act on, with a reason.
#include "core/platform/http_client.h"
#include "fuzz_support.h"

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QTcpServer>
#include <QTcpSocket>

namespace {
constexpr qint64 kMaxBody = 4096;

// Serves `reply` to every connection once its request head has arrived.
class ReplyServer final : public QTcpServer {
public:
    QByteArray reply;
    bool close = true;

protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        socket->setSocketDescriptor(descriptor);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
            QByteArray head = socket->property("head").toByteArray() + socket->readAll();
            socket->setProperty("head", head);
            if (!head.contains("\r\n\r\n") || socket->property("answered").toBool())
                return;
            socket->setProperty("answered", true);
            socket->write(reply);
            if (close)
                socket->disconnectFromHost();
        });
    }
};

struct World {
    int argc = 1;
    char name[5] = "fuzz";
    char* argv[2] = {name, nullptr};
    QCoreApplication app{argc, argv};
    ReplyServer server;
    HttpClient http;
    World() { server.listen(QHostAddress::LocalHost, 0); }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    static World world;
    world.server.reply = fuzz::bytes(data + 1, size - 1);
    world.server.close = data[0] % 2 == 0;
    const QUrl url(
        QStringLiteral("http://127.0.0.1:%1/data.php?token=fuzz-secret").arg(world.server.serverPort()));
    using namespace std::chrono_literals;
    const Result<HttpReply, HttpFailure> r = QCoro::waitFor(world.http.get(url, 300ms, kMaxBody));
    if (r) {
        FUZZ_CHECK(r->body.size() <= kMaxBody, QStringLiteral("body above the cap"));
        FUZZ_CHECK(r->status >= 200 && r->status <= 999, QString::number(r->status));
    } else {
        FUZZ_CHECK(!r.error().text.isEmpty(), QStringLiteral("a failure without a reason"));
        FUZZ_CHECK(!r.error().text.contains(QLatin1String("fuzz-secret")), r.error().text);
        if (world.server.close)
            FUZZ_CHECK(r.error().kind != HttpError::timeout, QStringLiteral("a closed connection timed out"));
    }
    return 0;
}
