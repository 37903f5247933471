#pragma once

#include "core/platform/result.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace outputs {

// Where the MQTT password is kept: the desktop's secret store (Secret Service or KWallet,
// through QtKeychain). Where none answers (a server without a desktop session), a file
// readable by the user alone next to the preference file; never the preference file itself.
class PasswordStore {
public:
    // fallbackFile: the file used when no secret store answers.
    explicit PasswordStore(QString fallbackFile);
    virtual ~PasswordStore() = default;
    Q_DISABLE_COPY_MOVE(PasswordStore)

    // The stored password; empty when none is stored.
    virtual QCoro::Task<Result<QString>> read();
    // Stores the password (an empty one removes it); tells where it went, for the status line.
    virtual QCoro::Task<Result<QString>> write(QString password);

    const QString& fallbackFile() const { return m_fallbackFile; }

private:
    Result<QString> readFile() const;
    Result<void> writeFile(const QString& password) const;

    QString m_fallbackFile;
};

} // namespace outputs
