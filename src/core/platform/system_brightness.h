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
