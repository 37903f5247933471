#!/usr/bin/env bash
# Memory of the headless service against the windowed app, both polling the same 20 batteries of
# the simulator (16 cells each) with MQTT publishing to a loopback mosquitto: PSS and RSS after
# they have settled. Target: headless <= 0.6 x windowed.
#   bench/headless_memory.sh [build-dir]      (default: build)
set -euo pipefail

BUILD=$(realpath "${1:-build}")
APP=$BUILD/bin/zelvion-bms-monitor
SIM=$BUILD/bin/zelvion-sim
SETTLE=${SETTLE:-20}
for f in "$APP" "$BUILD/bin/zelvion-bms-monitor-headless" "$SIM"; do
    [[ -x $f ]] || { echo "missing $f: cmake --build $BUILD" >&2; exit 1; }
done
source "$(dirname "$0")/bench_common.sh"
under_virtual_display "$0" "$@"

WORK=$(mktemp -d)
SIM_PORT=${SIM_PORT:-18580}
MQTT_PORT=${MQTT_PORT:-18583}
"$SIM" --quiet --batteries 20 --cloud-port "$SIM_PORT" --token "$TOKEN" --module-base 127.0.59.2 \
    --module-port 18581 --upgrade-port 17100 --echo-port 18584 --setup-port 18585 >/dev/null &
SIM_PID=$!
printf 'persistence false\nlistener %s 127.0.0.1\nallow_anonymous true\n' "$MQTT_PORT" >"$WORK/m.conf"
[[ $(id -u) -eq 0 ]] && echo "user root" >>"$WORK/m.conf"
mosquitto -c "$WORK/m.conf" >/dev/null 2>&1 &
MQTT_PID=$!
trap 'kill $SIM_PID $MQTT_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
sleep 1

mkdir -p "$WORK/Zelvion"
configs=""
for i in $(seq 0 19); do
    code=$((i < 1 ? 10458 : 20231186 + i))
    configs+="${configs:+,}{\"id\":\"00000000-0000-4000-8000-0000000000$(printf %02d "$i")\",\"uniqueCode\":\"$code\",\"batteryId\":\"Battery $((i + 1))\",\"isSaved\":true,\"connectionMethod\":0,\"dnsUrl\":\"\",\"dnsSaved\":false}"
done
cat >"$WORK/Zelvion/zelvion-bms-monitor.conf" <<INI
[General]
battery_configs="[${configs//\"/\\\"}]"
mqtt_enabled=true
mqtt_host=127.0.0.1
mqtt_port=$MQTT_PORT

[deployment]
cloudUrl=http://127.0.0.1:$SIM_PORT
serverToken=$TOKEN
INI

measure() { # label, args...
    local label=$1
    shift
    XDG_CONFIG_HOME=$WORK XDG_DATA_HOME=$WORK QT_QPA_PLATFORM=xcb "$APP" "$@" >"$WORK/$label.log" 2>&1 &
    local pid=$!
    sleep "$SETTLE"
    local pss rss
    pss=$(mem_kb "$pid" Pss)
    rss=$(mem_kb "$pid" Rss)
    kill -TERM "$pid"
    wait "$pid" || true
    echo "$pss $rss"
}
read -r HPSS HRSS < <(measure headless --headless)
read -r WPSS WRSS < <(measure windowed)
polls=$(grep -c 'Success for' "$WORK/headless.log" || true)
echo "headless: PSS ${HPSS} kB, RSS ${HRSS} kB ($polls successful polls)"
echo "windowed: PSS ${WPSS} kB, RSS ${WRSS} kB"
awk -v h="$HPSS" -v w="$WPSS" -v hr="$HRSS" -v wr="$WRSS" \
    'BEGIN { printf "headless / windowed: PSS %.2f, RSS %.2f (target <= 0.60)\n", h / w, hr / wr }'
