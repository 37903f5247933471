#!/usr/bin/env bash
# Idle cost of the battery detail page with a 24-cell battery, beside the dashboard's: CPU share
# of one core and memory (PSS and RSS), each against a bare window of its size, under a virtual
# X display.
#   bench/detail_idle.sh [build-dir]      (default: build-bench)
set -euo pipefail

BUILD=${1:-build-bench}
BIN_DIR=$(realpath "$BUILD")/bin
DETAIL=$BIN_DIR/bench_detail_window
DASHBOARD=$BIN_DIR/bench_dashboard_window
SETTLE=${SETTLE:-5}
SAMPLE=${SAMPLE:-30}

for bin in "$DETAIL" "$DASHBOARD" "$BIN_DIR/zelvion-sim"; do
    if [[ ! -x $bin ]]; then
        echo "missing $bin: cmake --build $BUILD --target bench_detail_window bench_dashboard_window zelvion-sim" >&2
        exit 1
    fi
done
if [[ -z ${ZELVION_BENCH_UNDER_XVFB:-} ]]; then
    export ZELVION_BENCH_UNDER_XVFB=1
    XVFB=(xvfb-run -a -s "-screen 0 1280x1024x24" "$0" "$@")
    # As in dashboard_idle.sh: give the programs a session bus, as a desktop session has one.
    if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
        exec dbus-run-session -- "${XVFB[@]}"
    fi
    exec "${XVFB[@]}"
fi
export QT_QPA_PLATFORM=xcb

# The simulator runs in a process of its own, so that only the application is measured: 20
# batteries of 24 cells at midday (charging, so the power-flow strips move).
SIM_PORT=${SIM_PORT:-18490}
TOKEN=zlvn-demo-0001
"$BIN_DIR/zelvion-sim" --quiet --batteries 20 --cells 24 --cloud-port "$SIM_PORT" --token "$TOKEN" \
    --module-base 127.0.59.2 --module-port 18091 --upgrade-port 17010 --echo-port 18492 --setup-port 18493 \
    --start-time "$(date -u +%Y-%m-%dT12:00:00Z)" --timezone UTC >/dev/null &
SIM_PID=$!
trap 'kill $SIM_PID 2>/dev/null || true' EXIT
for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$SIM_PORT") 2>/dev/null && break
    sleep 0.1
done
CLOUD=(--cloud "http://127.0.0.1:$SIM_PORT" --token "$TOKEN")

now_ns() { date +%s%N; }
# utime + stime in clock ticks (fields 14 and 15; the command name may hold spaces).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
mem_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/smaps_rollup"; }

declare -A CPU PSS RSS
TCK=$(getconf CLK_TCK)

idle() { # name, program, args...
    local name=$1
    shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep "$SETTLE"
    local t0 c0 t1 c1 pss=0 rss=0 n=0
    t0=$(now_ns)
    c0=$(cpu_ticks "$pid")
    for ((i = 0; i < SAMPLE; i++)); do
        sleep 1
        pss=$((pss + $(mem_kb "$pid" Pss)))
        rss=$((rss + $(mem_kb "$pid" Rss)))
        n=$((n + 1))
    done
    c1=$(cpu_ticks "$pid")
    t1=$(now_ns)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    CPU[$name]=$(awk -v d=$((c1 - c0)) -v tck="$TCK" -v ns=$((t1 - t0)) 'BEGIN { printf "%.2f", 100 * d / tck / (ns / 1e9) }')
    PSS[$name]=$(awk -v s=$pss -v n=$n 'BEGIN { printf "%.0f", s / n }')
    RSS[$name]=$(awk -v s=$rss -v n=$n 'BEGIN { printf "%.0f", s / n }')
}

echo "idle: settle ${SETTLE} s, sample ${SAMPLE} s" >&2
idle detail-bare "$DETAIL" --bare
idle detail "$DETAIL" "${CLOUD[@]}"
idle dashboard-bare "$DASHBOARD" --bare
idle dashboard "$DASHBOARD" "${CLOUD[@]}" --quiet

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
row() { # label, map name
    local -n m=$2
    printf '%-20s %10s %10s %6s   %10s %10s %6s\n' "$1" "${m[detail-bare]}" "${m[detail]}" \
        "$(ratio "${m[detail]}" "${m[detail-bare]}")" "${m[dashboard-bare]}" "${m[dashboard]}" \
        "$(ratio "${m[dashboard]}" "${m[dashboard-bare]}")"
}
printf '%-20s %10s %10s %6s   %10s %10s %6s\n' figure bare detail ratio bare dashboard ratio
row "CPU % of one core" CPU
row "PSS kB (mean)" PSS
row "RSS kB (mean)" RSS
echo "(detail: one 24-cell battery polled every 5 s, cell grid open, 560x1000; dashboard: 20 batteries, 1100x900)"
