/*
 * Answers isDark() with a value the test sets, storing a new value before it emits changed() and
 * staying silent when nothing changes.
 */
#pragma once

#include "core/platform/system_brightness.h"

// A desktop brightness the test sets.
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
