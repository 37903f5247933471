/*
 * Holds an flock on a file named after the store and the purpose. The lock belongs to the
 * descriptor in m_fd, so it lasts until the destructor closes it. The text is written only once
 * the lock is won, which lets a loser call holder() to learn who has it.
 */
#include "app/store_lock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

StoreLock::StoreLock(const QString& storePath, const QString& purpose)
    : m_path(QFileInfo(storePath).absoluteFilePath() + QLatin1Char('.') + purpose + QStringLiteral(".lock")) {
}

StoreLock::~StoreLock() {
    if (m_fd >= 0)
        ::close(m_fd); // releases the lock; the file stays for the next holder
}

StoreLock::Outcome StoreLock::tryLock(const QString& holder) {
    if (m_fd >= 0)
        return Outcome::taken;
    QDir().mkpath(QFileInfo(m_path).absolutePath()); // a first start: the store's folder is not there yet
    const QByteArray name = QFile::encodeName(m_path);
    // Close-on-exec keeps a program started from here from inheriting the descriptor, and the lock
    // with it.
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return Outcome::failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        // Read before close(), which may change errno.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? Outcome::heldElsewhere : Outcome::failed;
    }
    m_fd = fd;
    const QByteArray text =
        QStringLiteral("%1 (process %2)\n").arg(holder).arg(QCoreApplication::applicationPid()).toUtf8();
    // Emptied first, or a longer earlier text would leave its tail.
    if (::ftruncate(fd, 0) == 0) [[maybe_unused]]
        const ssize_t written = ::pwrite(fd, text.constData(), size_t(text.size()), 0);
    return Outcome::taken;
}

std::optional<QString> StoreLock::holder() const {
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(512)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}
