#pragma once

#include <chrono>
#include <functional>

class QWidget;

namespace app {

// For start-up measurements (bench/dashboard_idle.sh). With ZELVION_REPORT_FIRST_FRAME set in the
// environment, prints one line once `window` has drawn its first frame and ends the process:
//   first_frame_ms main=… launch=… cpu=…
// main: since the program's static start-up; launch: since the time the variable holds (ns since
// the epoch, as `date +%s%N` gives it, taken by the caller just before the start) or, for any
// other value, the same as main; cpu: the process's CPU time so far. Without
// the variable it does nothing.
void reportFirstFrameIfAsked(QWidget* window);

// Runs `then` once `window` has drawn its first frame, or after `atMost` if no frame came by
// then (a window that is never exposed); work that can wait for the first frame waits here.
void afterFirstFrame(QWidget* window, std::chrono::milliseconds atMost, std::function<void()> then);

} // namespace app
