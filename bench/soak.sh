#!/usr/bin/env bash
# Memory over a long run: the application (zelvion-bms-monitor) polls the simulator's 20 batteries
# (16 cells each) every 4 s with the history and one rule on, its window shown on Qt's offscreen
# platform, the simulator running SPEED times faster than the clock (a day of history every 24 min
# at 60x, so that the history's tiers fill and compact). Prints RSS, PSS, heap, threads, file
# descriptors and the history file's size every minute, with the growth so far after minute WARM,
# then that growth at the end. Target: at most 1 MB.
#   bench/soak.sh [build-dir]      (default: build-bench)
#   MINUTES=180 SPEED=60 bench/soak.sh build
set -euo pipefail

BUILD=${1:-build-bench}
APP=$(realpath "$BUILD")/bin/zelvion-bms-monitor
SIM=$(realpath "$BUILD")/bin/zelvion-sim
MINUTES=${MINUTES:-180}
SPEED=${SPEED:-60}
WARM=${WARM:-10} # minutes left out of the growth
for f in "$APP" "$SIM"; do
    [[ -x $f ]] || { echo "missing $f: cmake --build $BUILD --target zelvion-bms-monitor zelvion-sim" >&2; exit 1; }
done
source "$(dirname "$0")/bench_common.sh"

PORT=${SIM_PORT:-18880}
start_simulator "$PORT" "127.0.$((PORT % 200 + 20)).2" $((PORT + 1)) $((PORT - 1400)) $((PORT + 2)) $((PORT + 3)) --speed "$SPEED"
STORE=$(mktemp -d)
trap 'kill $SIM_PID $APP_PID 2>/dev/null || true; rm -rf "$STORE"' EXIT
write_app_store "$STORE" "$PORT"
mapfile -t APP_ENV < <(app_env "$STORE")
env "${APP_ENV[@]}" QT_QPA_PLATFORM=offscreen "$APP" >"$STORE/app.log" 2>&1 &
APP_PID=$!

kb_of() { awk -v k="$2" '$1 == k { print $2 }' "/proc/$1/status"; }
# Resident kB of the main heap ([heap]) and of the other anonymous mappings (the threads' malloc
# arenas, where the history thread's SQLite page cache lives, and the backing store).
heap_kb() { awk '/^[0-9a-f]+-/ { h = $6 == "[heap]" } h && /^Rss:/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps"; }
anon_kb() { awk '/^[0-9a-f]+-/ { a = NF == 5 } a && /^Rss:/ { s += $2 } END { print s + 0 }' "/proc/$1/smaps"; }
echo "app pid $APP_PID, simulator at ${SPEED}x, $MINUTES minutes, growth counted after minute $WARM" >&2
printf '%6s %9s %9s %9s %9s %9s %7s %4s %10s %8s\n' minute "RSS kB" "since $WARM" "PSS kB" "heap kB" "anon kB" \
    threads fds "history kB" "polls"
declare -a RSS_AT
START=$SECONDS
for ((m = 1; m <= MINUTES; m++)); do
    # Minute m is read m minutes after the start, however long the readings take.
    wait_s=$((START + 60 * m - SECONDS))
    ((wait_s > 0)) && sleep "$wait_s"
    kill -0 "$APP_PID" 2>/dev/null || { echo "the application ended early" >&2; tail -20 "$STORE/app.log" >&2; exit 1; }
    rss=$(kb_of "$APP_PID" VmRSS:)
    RSS_AT[m]=$rss
    # The growth so far after minute WARM, so that a run cut short can be read too.
    since=""
    ((m >= WARM)) && since=$((rss - RSS_AT[WARM]))
    printf '%6d %9s %9s %9s %9s %9s %7s %4s %10s %8s\n' "$m" "$rss" "$since" "$(mem_kb "$APP_PID" Pss)" \
        "$(heap_kb "$APP_PID")" "$(anon_kb "$APP_PID")" \
        "$(kb_of "$APP_PID" Threads:)" "$(ls "/proc/$APP_PID/fd" | wc -l)" \
        "$(du -ck "$STORE"/Zelvion/history.sqlite* 2>/dev/null | tail -1 | cut -f1)" "$(grep -c 'Success for' "$STORE/app.log" || true)"
done
if ((MINUTES > WARM)); then
    growth=$((RSS_AT[MINUTES] - RSS_AT[WARM]))
    peak=$(printf '%s\n' "${RSS_AT[@]:WARM}" | sort -n | tail -1)
    printf 'RSS growth from minute %d to %d: %d kB (peak %d kB); target <= 1024 kB: %s\n' "$WARM" "$MINUTES" \
        "$growth" "$peak" "$( ((growth <= 1024)) && echo met || echo MISSED)"
fi
