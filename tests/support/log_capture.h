#pragma once

#include <QString>
#include <QStringList>

// Collects every log line written while it lives (and still prints them), so tests can check
// the system's console lines and their order.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const;
    bool contains(const QString& line) const { return lines().contains(line); }
    int count(const QString& line) const { return int(lines().count(line)); }
    // Lines that start with the prefix.
    QStringList startingWith(const QString& prefix) const;
    // Index of the first line equal to `line` at or after `from`, or -1.
    int indexOf(const QString& line, int from = 0) const { return int(lines().indexOf(line, from)); }
    void clear();
    // True when any captured line contains the text.
    bool anyContains(const QString& text) const;
};
