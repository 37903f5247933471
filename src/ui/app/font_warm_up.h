#pragma once

#include <thread>

// Loads the application font, regular and bold, on a thread of its own while the main thread
// builds the first screen. The first use of a font costs a few milliseconds of font-database
// set-up (fontconfig, fallback families), which this takes off the way to the first frame.
// Create it right after the application object; it joins its thread when destroyed.
class FontWarmUp {
public:
    FontWarmUp();
    ~FontWarmUp();
    FontWarmUp(const FontWarmUp&) = delete;
    FontWarmUp& operator=(const FontWarmUp&) = delete;

private:
    std::thread m_thread;
};
