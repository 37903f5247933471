#pragma once

#include <QString>
#include <chrono>

// Transient message bars ("snack bars"). The view layer shows them; tests record them.
class MessageBar {
public:
    virtual ~MessageBar() = default;
    virtual void show(const QString& text, std::chrono::milliseconds duration = std::chrono::seconds(4)) = 0;
};
