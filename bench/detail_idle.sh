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
source "$(dirname "$0")/bench_common.sh"
under_virtual_display "$0" "$@"
export QT_QPA_PLATFORM=xcb

# 20 batteries of 24 cells at midday (charging, so the power-flow strips move).
SIM=$BIN_DIR/zelvion-sim
start_simulator "${SIM_PORT:-18490}" 127.0.59.2 18091 17010 18492 18493 --cells 24

declare -A CPU PSS RSS


echo "idle: settle ${SETTLE} s, sample ${SAMPLE} s" >&2
measure_idle detail-bare "$DETAIL" --bare
measure_idle detail "$DETAIL" "${CLOUD[@]}"
measure_idle dashboard-bare "$DASHBOARD" --bare
measure_idle dashboard "$DASHBOARD" "${CLOUD[@]}" --quiet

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
