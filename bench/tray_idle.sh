#!/usr/bin/env bash
# Idle CPU of the application with 20 batteries while its window is hidden in the tray, beside
# the same with the window shown: polling and rule checks go on, drawing stops.
#   bench/tray_idle.sh [build-dir]      (default: build-bench)
set -euo pipefail

BUILD=${1:-build-bench}
BIN=$(realpath "$BUILD")/bin/bench_dashboard_window
SETTLE=${SETTLE:-6}
SAMPLE=${SAMPLE:-30}

if [[ ! -x $BIN ]]; then
    echo "missing $BIN: cmake --build $BUILD --target bench_dashboard_window zelvion-sim" >&2
    exit 1
fi
source "$(dirname "$0")/bench_common.sh"
under_virtual_display "$0" "$@"
export QT_QPA_PLATFORM=xcb

SIM=$(realpath "$BUILD")/bin/zelvion-sim
start_simulator "${SIM_PORT:-18490}" 127.0.59.2 18091 17010 18492 18493

idle_cpu() { # extra args; prints the CPU share of one core in percent
    "$BIN" --quiet "${CLOUD[@]}" "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$SETTLE"
    local t0 c0 t1 c1
    t0=$(now_ns)
    c0=$(cpu_ticks "$pid")
    sleep "$SAMPLE"
    c1=$(cpu_ticks "$pid")
    t1=$(now_ns)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    cpu_percent "$c0" "$c1" "$t0" "$t1"
}

echo "settle ${SETTLE} s, sample ${SAMPLE} s, 20 batteries polled every 4 s" >&2
SHOWN=$(idle_cpu)
HIDDEN=$(idle_cpu --hide-after 3000)
printf '%-34s %8s  %s\n' figure "CPU %" target
printf '%-34s %8s  %s\n' "window shown" "$SHOWN" "-"
printf '%-34s %8s  %s\n' "window hidden in the tray" "$HIDDEN" "<= 0.3 % of one core"
