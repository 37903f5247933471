#pragma once

#include <QObject>

// Whether the desktop asks for a dark appearance right now. Emits changed() when it flips.
class SystemBrightness : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual bool isDark() const = 0;
Q_SIGNALS:
    void changed();
};

// A fixed brightness that tests (and platforms without a colour-scheme service) can set.
class FixedBrightness : public SystemBrightness {
    Q_OBJECT
public:
    explicit FixedBrightness(bool dark = false, QObject* parent = nullptr)
        : SystemBrightness(parent), m_dark(dark) {}
    bool isDark() const override { return m_dark; }
    void setDark(bool dark) {
        if (dark == m_dark)
            return;
        m_dark = dark;
        Q_EMIT changed();
    }

private:
    bool m_dark;
};
