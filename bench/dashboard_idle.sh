#!/usr/bin/env bash
# Idle cost of the dashboard window against a bare window: CPU share of one core, memory (PSS
# and RSS) and time to the first frame, under a virtual X display.
#   bench/dashboard_idle.sh [build-dir]      (default: build-bench)
# With HISTORY_PAIRS=N it measures instead the dashboard's idle CPU with the history off and on,
# in N alternating pairs of SAMPLE seconds each (the order flips every pair, so drift in the
# machine's load falls on both alike), and prints the mean and spread of both and of the
# pair-by-pair difference:
#   HISTORY_PAIRS=5 SAMPLE=60 bench/dashboard_idle.sh build
set -euo pipefail

BUILD=${1:-build-bench}
BIN=$(realpath "$BUILD")/bin/bench_dashboard_window
SETTLE=${SETTLE:-5}
SAMPLE=${SAMPLE:-30}
RUNS=${RUNS:-15}

if [[ ! -x $BIN ]]; then
    echo "missing $BIN: cmake --build $BUILD --target bench_dashboard_window" >&2
    exit 1
fi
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
    measure_idle "$mode" "$BIN" "$@"
}

declare -A MODE_ARGS=([bare]="--bare" [text]="--bare-text" [dashboard]="${CLOUD[*]}")
first_frames() { # runs the three programs in turn, RUNS times, so that drift in the machine's speed
    local mode r out            # falls on all of them alike
    declare -A mains launches cpus
    for ((r = 0; r < RUNS; r++)); do
        for mode in bare text dashboard; do
            # The launch time is read just before the program starts, as a user's click would be.
            # shellcheck disable=SC2086
            out=$("$BIN" ${MODE_ARGS[$mode]} --first-frame --quiet --launched-at "$(date +%s%N)" 2>/dev/null |
                grep '^first_frame_ms') || out="main=nan launch=nan cpu=nan"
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
    trap 'kill $SIM_PID 2>/dev/null || true; rm -rf "$HISTORY_DIR"' EXIT
    echo "history off/on: ${HISTORY_PAIRS} pairs, settle ${SETTLE} s, sample ${SAMPLE} s each" >&2
    OFF=() ON=() DIFF=()
    for ((p = 0; p < HISTORY_PAIRS; p++)); do
        order=(off on)
        ((p % 2)) && order=(on off)
        for mode in "${order[@]}"; do
            if [[ $mode == on ]]; then
                rm -f "$HISTORY_DIR"/h.sqlite*
                ZELVION_BENCH_HISTORY=$HISTORY_DIR/h.sqlite idle on "${CLOUD[@]}"
            else
                ZELVION_BENCH_HISTORY= idle off "${CLOUD[@]}"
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
idle bare --bare
idle dashboard "${CLOUD[@]}"
first_frames

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-28s %12s %12s %8s  %s\n' figure bare dashboard ratio target
printf '%-28s %12s %12s %8s  %s\n' "CPU % of one core" "${CPU[bare]}" "${CPU[dashboard]}" \
    "$(ratio "${CPU[dashboard]}" "${CPU[bare]}")" "dashboard <= 3"
printf '%-28s %12s %12s %8s  %s\n' "PSS kB (mean)" "${PSS[bare]}" "${PSS[dashboard]}" \
    "$(ratio "${PSS[dashboard]}" "${PSS[bare]}")" "ratio <= 1.6"
printf '%-28s %12s %12s %8s  %s\n' "RSS kB (mean)" "${RSS[bare]}" "${RSS[dashboard]}" \
    "$(ratio "${RSS[dashboard]}" "${RSS[bare]}")" "-"
r2() { awk -v a="$1" 'BEGIN { printf "%.2f", a }'; }
printf '%-28s %12s %12s %8s  %s\n' "first frame ms (from launch)" "${FF_LAUNCH[bare]}" "${FF_LAUNCH[dashboard]}" \
    "$(r2 "$PAIR_LAUNCH")" "ratio <= 1.5"
printf '%-28s %12s %12s %8s  %s\n' "first frame ms (from main)" "${FF_MAIN[bare]}" "${FF_MAIN[dashboard]}" \
    "$(r2 "$PAIR_MAIN")" "-"
printf '%-28s %12s %12s %8s  %s\n' "  CPU ms to first frame" "${FF_CPU[bare]}" "${FF_CPU[dashboard]}" \
    "$(r2 "$PAIR_CPU")" "-"
printf '%-28s %12s %12s %8s  %s\n' "  floor with one label" "${FF_LAUNCH[text]}" "${FF_LAUNCH[dashboard]}" \
    "$(r2 "$PAIR_TEXT")" "-"
echo "(first frame: medians of $RUNS runs; ratios: the median of the run-by-run ratios)"
