/*
 * Collects Qt log messages in one list shared by all live LogCapture objects and still passes them
 * to the earlier handler. The first capture empties the list and installs the handler; the last
 * one to go restores the old one.
 */
#include "support/log_capture.h"

#include <QMutex>
#include <QtGlobal>

namespace {
QStringList g_lines;
QMutex g_mutex;
QtMessageHandler g_previous = nullptr;
int g_active = 0;

void handler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    {
        // The inner scope frees the mutex before the earlier handler runs, so a slow handler does
        // not hold up lines().
        QMutexLocker lock(&g_mutex);
        g_lines << message;
    }
    if (g_previous)
        g_previous(type, context, message);
}
} // namespace

LogCapture::LogCapture() {
    QMutexLocker lock(&g_mutex);
    if (g_active++ == 0) {
        g_lines.clear();
        g_previous = qInstallMessageHandler(handler);
    }
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&g_mutex);
    if (--g_active == 0)
        qInstallMessageHandler(g_previous);
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&g_mutex);
    return g_lines;
}

QStringList LogCapture::startingWith(const QString& prefix) const {
    QStringList out;
    for (const QString& l : lines())
        if (l.startsWith(prefix))
            out << l;
    return out;
}

void LogCapture::clear() {
    QMutexLocker lock(&g_mutex);
    g_lines.clear();
}

bool LogCapture::anyContains(const QString& text) const {
    for (const QString& l : lines())
        if (l.contains(text))
            return true;
    return false;
}
