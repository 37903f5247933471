// The MQTT password in a real Secret Service (gnome-keyring on a private session bus, started by
// with_secret_service.sh): stored there and nowhere in the clear, read back by a fresh store,
// replaced and removed, and a copy left in the fallback file by an earlier run without a secret
// store is removed once the secret store has the password.
#include "core/outputs/password_store.h"
#include "support/result_checks.h"

#include <QCoro/QCoroTask>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace outputs;

namespace {

template <typename T> T await(QCoro::Task<T> task) {
    return QCoro::waitFor(std::move(task));
}

// Every file under `folder` whose bytes hold `text`.
QStringList filesHolding(const QString& folder, const QByteArray& text) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            found << file.fileName();
    }
    return found;
}

} // namespace

class TestSecretStore : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("ZELVION_SECRET_SERVICE"))
            QSKIP("Needs a Secret Service: run through tests/outputs/with_secret_service.sh (as CTest does)");
    }

    void passwordLivesInTheSecretStore() {
        QTemporaryDir dir;
        const QString fallback = dir.filePath(QStringLiteral("mqtt-password"));
        // What an earlier run without a secret store left behind.
        {
            QFile old(fallback);
            QVERIFY(old.open(QIODevice::WriteOnly));
            old.write("old-password");
        }
        PasswordStore passwords(fallback);
        const Result<QString> where = await(passwords.write(QStringLiteral("s3cret-in-keyring")));
        QVERIFY_RESULT(where);
        QCOMPARE(*where, QStringLiteral("the desktop's secret store"));
        QVERIFY(!QFile::exists(fallback));

        // A store with no file to fall back on reads it: it came from the keyring.
        PasswordStore fresh(dir.filePath(QStringLiteral("elsewhere")));
        const Result<QString> back = await(fresh.read());
        QVERIFY_RESULT(back);
        QCOMPARE(*back, QStringLiteral("s3cret-in-keyring"));
        // Nothing under the home folder (the keyring's own file included) holds it in the clear.
        QCOMPARE(filesHolding(qEnvironmentVariable("HOME"), "s3cret-in-keyring"), QStringList());
        QCOMPARE(filesHolding(dir.path(), "s3cret-in-keyring"), QStringList());

        // Replaced, then removed.
        QVERIFY(await(passwords.write(QStringLiteral("n3w"))));
        QCOMPARE(*await(fresh.read()), QStringLiteral("n3w"));
        QVERIFY(await(passwords.write(QString())));
        const Result<QString> gone = await(fresh.read());
        QVERIFY(gone);
        QCOMPARE(*gone, QString());
        QVERIFY(!QFile::exists(fallback));
        // Removing what is not there is no error.
        QVERIFY(await(passwords.write(QString())));
    }
};

QTEST_GUILESS_MAIN(TestSecretStore)
#include "test_secret_store.moc"
