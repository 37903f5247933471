// The module's answer to the Wi-Fi credentials, as maintenance::wifiSaveOutcome decides on it, and
// the form body the credentials travel in (maintenance::formEncode).
//
// Input: the first byte chooses the answer (bit 0 set: no reply, the rest of the input its reason;
// otherwise the next two bytes are the status, big-endian); then, separated by line breaks, the
// SSID as typed, the password and the reply's Content-Type; whatever follows is the reply's body.
// Seeds stay readable: "\x00\x00\xc8" (200) or "\x01" (no reply) followed by text lines.
#include "core/maintenance/wifi_setup_state.h"
#include "core/platform/http_client.h"
#include "fuzz_support.h"

namespace {

QString line(QByteArray& rest) {
    const qsizetype end = rest.indexOf('\n');
    const QByteArray taken = end < 0 ? rest : rest.left(end);
    rest = end < 0 ? QByteArray() : rest.mid(end + 1);
    return QString::fromUtf8(taken);
}

bool sameOutcome(const maintenance::WifiSaveOutcome& a, const maintenance::WifiSaveOutcome& b) {
    return a.icon == b.icon && a.title == b.title && a.message == b.message && a.logLine == b.logLine;
}

// A form body as a web server reads it: fields split at "&", name and value at the first "=",
// "+" a blank, then percent-decoding of the UTF-8 bytes.
QList<std::pair<QByteArray, QByteArray>> formDecode(const QByteArray& body) {
    QList<std::pair<QByteArray, QByteArray>> fields;
    for (const QByteArray& field : body.split('&')) {
        const qsizetype equals = field.indexOf('=');
        QByteArray name = equals < 0 ? field : field.left(equals);
        QByteArray value = equals < 0 ? QByteArray() : field.mid(equals + 1);
        fields.append({QByteArray::fromPercentEncoding(name.replace('+', ' ')),
                       QByteArray::fromPercentEncoding(value.replace('+', ' '))});
    }
    return fields;
}

void checkFormBody(const QString& ssid, const QString& password) {
    const QByteArray body =
        maintenance::formEncode({{QStringLiteral("ssid"), ssid}, {QStringLiteral("password"), password}});
    // Only letters, digits, "*-._", "+" for a blank, "%XX" escapes and the two separators.
    for (const char c : body) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           QByteArrayView("*-._+%&=").contains(c);
        FUZZ_CHECK(plain, QString::fromLatin1(body));
    }
    const QList<std::pair<QByteArray, QByteArray>> fields = formDecode(body);
    FUZZ_CHECK(fields.size() == 2, QString::fromLatin1(body));
    FUZZ_CHECK(fields.at(0).first == "ssid" && fields.at(0).second == ssid.toUtf8(),
               QString::fromLatin1(body));
    FUZZ_CHECK(fields.at(1).first == "password" && fields.at(1).second == password.toUtf8(),
               QString::fromLatin1(body));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::silenceLogs();
    if (size == 0)
        return 0;
    const bool noReply = data[0] & 0x01;
    if (!noReply && size < 3)
        return 0;
    QByteArray rest = fuzz::bytes(data + (noReply ? 1 : 3), size - (noReply ? 1 : 3));
    const QString typed = line(rest);
    const QString password = line(rest);
    const QByteArray contentType = line(rest).toUtf8();
    const QString ssid = typed.trimmed(); // what the screen sends
    checkFormBody(ssid, password);

    using maintenance::WifiSaveOutcome;
    if (noReply) {
        const QString reason = QString::fromUtf8(rest);
        const WifiSaveOutcome outcome =
            maintenance::wifiSaveOutcome(failure(HttpFailure{HttpError::timeout, reason}), ssid);
        FUZZ_CHECK(outcome.icon == OutcomeIcon::failure, outcome.title);
        FUZZ_CHECK(outcome.title == QStringLiteral("\u26a0\ufe0f  Timeout"), outcome.title);
        FUZZ_CHECK(outcome.message ==
                       QStringLiteral("No reply from 192.168.4.1.\nCheck that you\u2019re still on "
                                      "\u201czelvion_setup\u201d and retry."),
                   outcome.message);
        FUZZ_CHECK(outcome.logLine == QStringLiteral("[_sendToEsp32] No reply: ") + reason, outcome.logLine);
        // Every kind of failure reads alike.
        for (const HttpError kind : {HttpError::socket, HttpError::tooLarge, HttpError::other}) {
            const WifiSaveOutcome same =
                maintenance::wifiSaveOutcome(failure(HttpFailure{kind, reason}), ssid);
            FUZZ_CHECK(sameOutcome(same, outcome), same.title);
        }
        return 0;
    }

    const int status = (data[1] << 8) | data[2];
    const HttpReply reply{status, rest, contentType};
    const WifiSaveOutcome outcome = maintenance::wifiSaveOutcome(reply, ssid);
    if (status == 200) {
        FUZZ_CHECK(outcome.icon == OutcomeIcon::success, outcome.title);
        FUZZ_CHECK(outcome.title == QStringLiteral("\u2705 Credentials saved"), outcome.title);
        FUZZ_CHECK(outcome.message ==
                       QStringLiteral("Your network details were accepted.\nThe module will reboot "
                                      "and try to\njoin \u201c") +
                           ssid + QStringLiteral("\u201d."),
                   outcome.message);
        FUZZ_CHECK(outcome.logLine == QStringLiteral("[_sendToEsp32] The module accepted the credentials."),
                   outcome.logLine);
    } else {
        FUZZ_CHECK(outcome.icon == OutcomeIcon::warning, outcome.title);
        FUZZ_CHECK(outcome.title == QStringLiteral("\u26a0\ufe0f  Error"), outcome.title);
        FUZZ_CHECK(outcome.message == QStringLiteral("The ESP32 responded with HTTP %1.\nPlease retry. If it "
                                                     "persists, reset the module.")
                                          .arg(status),
                   outcome.message);
        FUZZ_CHECK(outcome.logLine ==
                       QStringLiteral("[_sendToEsp32] The module answered HTTP %1.").arg(status),
                   outcome.logLine);
    }
    // The status code is the only part of the reply that counts.
    const WifiSaveOutcome bare = maintenance::wifiSaveOutcome(HttpReply{status, {}, {}}, ssid);
    FUZZ_CHECK(sameOutcome(bare, outcome), outcome.message);
    return 0;
}
