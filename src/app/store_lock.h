#pragma once

#include <QString>
#include <optional>

// An advisory lock on a file beside the preference store (flock), held while this object lives:
// the kernel lets go of it when the process ends, however it ends, so a crash never leaves a
// stale lock behind. The holder writes who it is into the file, for the one that finds it taken.
class StoreLock final {
public:
    // What a lock guards, named in its file: "<store>.<purpose>.lock".
    StoreLock(const QString& storePath, const QString& purpose);
    ~StoreLock();
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    enum class Outcome {
        taken,         // this process holds it now (or held it already)
        heldElsewhere, // another process holds it
        failed,        // the file cannot be made or opened (a read-only folder): nobody can hold it
    };
    // Takes the lock without waiting; `holder` is written into the file ("the window app").
    Outcome tryLock(const QString& holder);
    bool isLocked() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }

    // Who holds the lock, as its holder wrote it ("the window app (process 4242)"); none when
    // the file holds nothing readable.
    std::optional<QString> holder() const;

private:
    QString m_path;
    int m_fd = -1;
};
