#include "ui/app/font_warm_up.h"

#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>

FontWarmUp::FontWarmUp() {
    const QFont base = QGuiApplication::font();
    m_thread = std::thread([base] {
        // The font database is thread-safe; what is loaded here is shared with the main thread.
        QFont font = base;
        (void)QFontMetrics(font).height();
        font.setBold(true);
        (void)QFontMetrics(font).height();
    });
}

FontWarmUp::~FontWarmUp() {
    if (m_thread.joinable())
        m_thread.join();
}
