/*
 * Keeps one password through asynchronous keychain jobs, with a file as the second choice. read()
 * and write() each start a job, wait for it a limited time and then choose by its outcome: take
 * the result, turn to readFile() or writeFile(), or return an error. A successful keychain write
 * removes the file, so that a later read() does not fall back to an outdated copy.
 */
#include "core/outputs/password_store.h"

#include <QCoro/QCoroSignal>
#include <QFile>
#include <QSaveFile>
#include <qt6keychain/keychain.h>

namespace outputs {
namespace {
const QString service = QStringLiteral("zelvion-bms-monitor");
const QString key = QStringLiteral("mqtt-password");
constexpr std::chrono::seconds keychainWait{5};

// Errors that send the caller to the file. Others, such as a denied access, are reported, except a
// missing entry, which read() and write() handle themselves.
bool noSecretStore(QKeychain::Error error) {
    return error == QKeychain::NoBackendAvailable || error == QKeychain::OtherError ||
           error == QKeychain::NotImplemented;
}
} // namespace

PasswordStore::PasswordStore(QString fallbackFile) : m_fallbackFile(std::move(fallbackFile)) {}

QCoro::Task<Result<QString>> PasswordStore::read() {
    auto* job = new QKeychain::ReadPasswordJob(service);
    // Otherwise the job would delete itself once finished, while its error and text are still
    // needed below.
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainWait);
    if (!done) {
        job->setAutoDelete(true); // it goes when it ends
        co_return readFile();
    }
    // Deleted by the event loop, so the job stays valid for the checks that follow.
    job->deleteLater();
    if (job->error() == QKeychain::NoError)
        co_return job->textData();
    if (job->error() == QKeychain::EntryNotFound)
        co_return readFile(); // perhaps stored while no secret store was there
    if (noSecretStore(job->error()))
        co_return readFile();
    co_return failure(
        QStringLiteral("The secret store refused to give the MQTT password: %1").arg(job->errorString()));
}

QCoro::Task<Result<QString>> PasswordStore::write(QString password) {
    QKeychain::Job* job = nullptr;
    if (password.isEmpty()) {
        auto* remove = new QKeychain::DeletePasswordJob(service);
        job = remove;
    } else {
        auto* store = new QKeychain::WritePasswordJob(service);
        store->setTextData(password);
        job = store;
    }
    job->setAutoDelete(false);
    job->setKey(key);
    job->start();
    const auto done = co_await qCoro(job, &QKeychain::Job::finished, keychainWait);
    if (done)
        job->deleteLater();
    else
        job->setAutoDelete(true);
    // done is tested first, so that a job which overran its wait is not asked for its error.
    // Removing a password that was never stored counts as success.
    const bool stored = done && (job->error() == QKeychain::NoError ||
                                 (password.isEmpty() && job->error() == QKeychain::EntryNotFound));
    if (stored) {
        QFile::remove(m_fallbackFile); // no copy stays behind in a file
        co_return QStringLiteral("the desktop's secret store");
    }
    if (done && !noSecretStore(job->error()))
        co_return failure(
            QStringLiteral("The secret store refused the MQTT password: %1").arg(job->errorString()));
    if (const Result<void> written = writeFile(password); !written)
        co_return failure(written.error());
    co_return QStringLiteral("a file readable only by you (no secret store found)");
}

Result<QString> PasswordStore::readFile() const {
    QFile file(m_fallbackFile);
    // No file means no password stored: an empty result, not an error.
    if (!file.exists())
        return QString();
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("Cannot read %1: %2").arg(m_fallbackFile, file.errorString()));
    return QString::fromUtf8(file.readAll()).trimmed();
}

Result<void> PasswordStore::writeFile(const QString& password) const {
    if (password.isEmpty()) {
        QFile::remove(m_fallbackFile);
        return {};
    }
    QSaveFile file(m_fallbackFile);
    // Created for the owner alone before a byte of the password is written.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return failure(QStringLiteral("Cannot write %1: %2").arg(m_fallbackFile, file.errorString()));
    file.write(password.toUtf8());
    // The old file is replaced only here. commit() also fails if the write before it did, and the
    // earlier file then stays as it was.
    if (!file.commit())
        return failure(QStringLiteral("Cannot write %1: %2").arg(m_fallbackFile, file.errorString()));
    return {};
}

} // namespace outputs
