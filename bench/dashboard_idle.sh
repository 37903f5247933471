#!/usr/bin/env bash
# Idle cost of the application (zelvion-bms-monitor, as installed: its store with 20 batteries of
# the simulator, the history and one rule on) against a bare window linked against Qt Widgets
# alone: CPU share of one core with the window shown and with it hidden (as closed to the tray),
# memory (PSS and RSS) and time to the first frame, under a virtual X display.
#   bench/dashboard_idle.sh [build-dir]      (default: build-bench)
# With HISTORY_PAIRS=N it measures instead the dashboard window's idle CPU (bench_dashboard_window)
# with the history off and on, in N alternating pairs of SAMPLE seconds each (the order flips every
# pair, so drift in the machine's load falls on both alike), and prints the mean and spread of both
# and of the pair-by-pair difference:
#   HISTORY_PAIRS=5 SAMPLE=60 bench/dashboard_idle.sh build
set -euo pipefail

BUILD=${1:-build-bench}
BIN=$(realpath "$BUILD")/bin/bench_dashboard_window
BARE=$(realpath "$BUILD")/bin/bench_bare_window
APP=$(realpath "$BUILD")/bin/zelvion-bms-monitor
SETTLE=${SETTLE:-8}
SAMPLE=${SAMPLE:-30}
RUNS=${RUNS:-15}

for f in "$BARE" "$APP" "$(realpath "$BUILD")/bin/zelvion-sim"; do
    [[ -x $f ]] || { echo "missing $f: cmake --build $BUILD --target bench_bare_window zelvion-bms-monitor zelvion-sim" >&2; exit 1; }
done
source "$(dirname "$0")/bench_common.sh"
under_virtual_display "$0" "$@"
export QT_QPA_PLATFORM=xcb

SIM=$(realpath "$BUILD")/bin/zelvion-sim
start_simulator "${SIM_PORT:-18480}" 127.0.58.2 18081 17000 18482 18483

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

declare -A CPU PSS RSS FF_MAIN FF_LAUNCH FF_CPU

idle() { # mode, extra args
    local mode=$1
    shift
    measure_idle "$mode" "$@"
}

STORE=$(mktemp -d)
trap 'kill $SIM_PID 2>/dev/null || true; rm -rf "$STORE"' EXIT
write_app_store "$STORE" "${SIM_PORT:-18480}"
mapfile -t APP_ENV < <(app_env "$STORE")
# One program of the measurement: the bare window (with --text: with one label) or the application.
program() { # mode, args...
    local mode=$1
    shift
    case $mode in
    bare) "$BARE" "$@" ;;
    text) "$BARE" --text "$@" ;;
    *) env "${APP_ENV[@]}" "$APP" "$@" ;;
    esac
}
first_frames() { # runs the three programs in turn, RUNS times, so that drift in the machine's speed
    local mode r out            # falls on all of them alike
    declare -A mains launches cpus
    for ((r = 0; r < RUNS; r++)); do
        for mode in bare text dashboard; do
            # The launch time is read just before the program starts, as a user's click would be.
            # Each program reports its first frame itself, from the launch time given to it.
            out=$(ZELVION_STARTUP_TRACE=1 ZELVION_REPORT_FIRST_FRAME=$(date +%s%N) program "$mode" \
                2>"$STORE/trace" | grep '^first_frame_ms') || out="main=nan launch=nan cpu=nan"
            # The application's own start-up steps (ms since main), kept to print their medians.
            [[ $mode == dashboard ]] && grep '^startup_ms' "$STORE/trace" >>"$STORE/timeline" || true
            mains[$mode]+="$(sed 's/.*main=\([0-9.a-z-]*\).*/\1/' <<<"$out")"$'\n'
            launches[$mode]+="$(sed 's/.*launch=\([0-9.a-z-]*\).*/\1/' <<<"$out")"$'\n'
            cpus[$mode]+="$(sed 's/.*cpu=\([0-9.a-z-]*\).*/\1/' <<<"$out")"$'\n'
        done
    done
    for mode in bare text dashboard; do
        FF_MAIN[$mode]=$(grep -v nan <<<"${mains[$mode]}" | grep . | median)
        FF_LAUNCH[$mode]=$(grep -v nan <<<"${launches[$mode]}" | grep . | median)
        FF_CPU[$mode]=$(grep -v nan <<<"${cpus[$mode]}" | grep . | median)
    done
    # Ratios run by run (each dashboard run against the bare run next to it), then their median:
    # steadier than a ratio of medians when the machine's speed drifts.
    paired() { paste <(printf '%s' "$1") <(printf '%s' "$2") |
        awk '$1 != "nan" && $2 != "nan" && $2 > 0 { printf "%.4f\n", $1 / $2 }' | median; }
    PAIR_LAUNCH=$(paired "${launches[dashboard]}" "${launches[bare]}")
    PAIR_MAIN=$(paired "${mains[dashboard]}" "${mains[bare]}")
    PAIR_CPU=$(paired "${cpus[dashboard]}" "${cpus[bare]}")
    PAIR_TEXT=$(paired "${launches[dashboard]}" "${launches[text]}")
}

# mean, sample standard deviation and count of the numbers on standard input
stats() { awk '{ s += $1; q += $1 * $1; n++ } END { m = s / n; v = n > 1 ? (q - n * m * m) / (n - 1) : 0;
    printf "%.3f %.3f %d\n", m, (v > 0 ? sqrt(v) : 0), n }'; }

if [[ ${HISTORY_PAIRS:-0} -gt 0 ]]; then
    HISTORY_DIR=$(mktemp -d)
    trap 'kill $SIM_PID 2>/dev/null || true; rm -rf "$HISTORY_DIR" "$STORE"' EXIT
    echo "history off/on: ${HISTORY_PAIRS} pairs, settle ${SETTLE} s, sample ${SAMPLE} s each" >&2
    OFF=() ON=() DIFF=()
    for ((p = 0; p < HISTORY_PAIRS; p++)); do
        order=(off on)
        ((p % 2)) && order=(on off)
        for mode in "${order[@]}"; do
            if [[ $mode == on ]]; then
                rm -f "$HISTORY_DIR"/h.sqlite*
                ZELVION_BENCH_HISTORY=$HISTORY_DIR/h.sqlite idle on "$BIN" "${CLOUD[@]}"
            else
                ZELVION_BENCH_HISTORY= idle off "$BIN" "${CLOUD[@]}"
            fi
        done
        OFF+=("${CPU[off]}")
        ON+=("${CPU[on]}")
        DIFF+=("$(awk -v a="${CPU[on]}" -v b="${CPU[off]}" 'BEGIN { printf "%.2f", a - b }')")
        printf 'pair %d (%s first): off %s %%, on %s %%\n' $((p + 1)) "${order[0]}" "${CPU[off]}" "${CPU[on]}"
    done
    read -r off_mean off_sd n <<<"$(printf '%s\n' "${OFF[@]}" | stats)"
    read -r on_mean on_sd _ <<<"$(printf '%s\n' "${ON[@]}" | stats)"
    read -r d_mean d_sd _ <<<"$(printf '%s\n' "${DIFF[@]}" | stats)"
    d_se=$(awk -v s="$d_sd" -v n="$n" 'BEGIN { printf "%.3f", s / sqrt(n) }')
    printf '%-34s %8s %8s %4s\n' "CPU % of one core (20 batteries)" mean sd n
    printf '%-34s %8s %8s %4s\n' "history off" "$off_mean" "$off_sd" "$n"
    printf '%-34s %8s %8s %4s\n' "history on" "$on_mean" "$on_sd" "$n"
    printf '%-34s %8s %8s %4s  (standard error %s)\n' "on - off, pair by pair" "$d_mean" "$d_sd" "$n" "$d_se"
    awk -v d="$d_mean" -v se="$d_se" 'BEGIN {
        if (d > 2 * se) printf "the history costs %.2f points of one core (more than two standard errors)\n", d
        else if (d < -2 * se) printf "no cost from the history: on ran %.2f points below off (a difference from elsewhere)\n", -d
        else print "no measurable difference: on - off is within two standard errors of zero" }'
    exit 0
fi

echo "idle: settle ${SETTLE} s, sample ${SAMPLE} s; first frame: median of ${RUNS} runs" >&2
idle bare "$BARE"
idle dashboard env "${APP_ENV[@]}" "$APP"
idle hidden env "${APP_ENV[@]}" "$APP" --hidden
polls=$(sqlite3 "$STORE/Zelvion/history.sqlite" "select count(*) from recent" 2>/dev/null || echo "?")
first_frames

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
row() { printf '%-30s %12s %12s %8s  %s\n' "$@"; }
row figure bare application ratio target
row "CPU % of one core, shown" "${CPU[bare]}" "${CPU[dashboard]}" "-" "<= 1.5"
row "CPU % of one core, hidden" "${CPU[bare]}" "${CPU[hidden]}" "-" "<= 0.3"
row "PSS kB (mean), shown" "${PSS[bare]}" "${PSS[dashboard]}" "$(ratio "${PSS[dashboard]}" "${PSS[bare]}")" "ratio <= 1.3"
row "PSS kB (mean), hidden" "${PSS[bare]}" "${PSS[hidden]}" "$(ratio "${PSS[hidden]}" "${PSS[bare]}")" "-"
row "RSS kB (mean), shown" "${RSS[bare]}" "${RSS[dashboard]}" "$(ratio "${RSS[dashboard]}" "${RSS[bare]}")" "-"
r2() { awk -v a="$1" 'BEGIN { printf "%.2f", a }'; }
row "first frame ms (from launch)" "${FF_LAUNCH[bare]}" "${FF_LAUNCH[dashboard]}" "$(r2 "$PAIR_LAUNCH")" "ratio <= 1.3"
row "first frame ms (from start)" "${FF_MAIN[bare]}" "${FF_MAIN[dashboard]}" "$(r2 "$PAIR_MAIN")" "-"
row "  CPU ms to first frame" "${FF_CPU[bare]}" "${FF_CPU[dashboard]}" "$(r2 "$PAIR_CPU")" "-"
row "  floor with one label" "${FF_LAUNCH[text]}" "${FF_LAUNCH[dashboard]}" "$(r2 "$PAIR_TEXT")" "-"
# Where the application's first frame goes: each step's median time since main() over the runs.
if [[ -s $STORE/timeline ]]; then
    echo "application start-up, median ms since main() (ZELVION_STARTUP_TRACE; before main: launch - main above):"
    awk '{ split($3, m, "="); if (!($2 in seen)) { seen[$2] = 1; order[++n] = $2 } v[$2] = v[$2] " " m[2] }
        END { for (i = 1; i <= n; i++) print order[i], v[order[i]] }' "$STORE/timeline" |
        while read -r step values; do
            printf '  %-16s %8s\n' "$step" "$(tr ' ' '\n' <<<"$values" | grep . | median)"
        done
fi
echo "(first frame: medians of $RUNS runs; ratios: the median of the run-by-run ratios;"
echo " rows in the history's recent table after the idle runs: $polls)"
