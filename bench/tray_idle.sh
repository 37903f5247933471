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
if [[ -z ${ZELVION_BENCH_UNDER_XVFB:-} ]]; then
    export ZELVION_BENCH_UNDER_XVFB=1
    exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$0" "$@"
fi
export QT_QPA_PLATFORM=xcb

# The simulator runs in a process of its own, so that only the application is measured.
SIM=$(realpath "$BUILD")/bin/zelvion-sim
SIM_PORT=${SIM_PORT:-18490}
TOKEN=zlvn-demo-0001
"$SIM" --quiet --batteries 20 --cloud-port "$SIM_PORT" --token "$TOKEN" --module-base 127.0.59.2 \
    --module-port 18091 --upgrade-port 17010 --echo-port 18492 --setup-port 18493 \
    --start-time "$(date -u +%Y-%m-%dT12:00:00Z)" --timezone UTC >/dev/null &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$SIM_PORT") 2>/dev/null && break
    sleep 0.1
done

TCK=$(getconf CLK_TCK)
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
now_ns() { date +%s%N; }
idle_cpu() { # extra args; prints the CPU share of one core in percent
    "$BIN" --quiet --cloud "http://127.0.0.1:$SIM_PORT" --token "$TOKEN" "$@" >/dev/null 2>&1 &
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
    awk -v d=$((c1 - c0)) -v tck="$TCK" -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * d / tck / (ns / 1e9) }'
}

echo "settle ${SETTLE} s, sample ${SAMPLE} s, 20 batteries polled every 4 s" >&2
SHOWN=$(idle_cpu)
HIDDEN=$(idle_cpu --hide-after 3000)
printf '%-34s %8s  %s\n' figure "CPU %" target
printf '%-34s %8s  %s\n' "window shown" "$SHOWN" "-"
printf '%-34s %8s  %s\n' "window hidden in the tray" "$HIDDEN" "<= 0.3 % of one core"
