#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QLocalServer;

// One window per store: the first window app listens on a local socket named after its store,
// and a later start on the same store hands it its command line and exits, the running one
// raising its window (the desktop's usual single-instance behaviour).
class WindowActivation final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(WindowActivation)
public:
    explicit WindowActivation(QObject* parent = nullptr);
    ~WindowActivation() override;

    // The socket's path for a store: in the user's runtime folder, named by the store's path.
    static QString socketPath(const QString& storePath);

    // The first window: listens for later starts (a socket left by a crashed one is replaced).
    bool listen(const QString& storePath);

    // A later start, before its event loop runs: hands `arguments` to the running window and
    // waits (at most `timeoutMs`) for it to take them. False when no window answered.
    static bool handOver(const QString& storePath, const QStringList& arguments, int timeoutMs = 5000);

Q_SIGNALS:
    // A later start handed over its command line.
    void activated(const QStringList& arguments);

private:
    void onConnection();

    QLocalServer* m_server = nullptr;
};
