# Sourced by the bench scripts: a virtual X display with a session bus, the simulator in a process
# of its own, and the readings of a process from /proc.

# Runs the calling script again under Xvfb, with a session bus as a desktop session has one (a
# bare Xvfb has none, and Qt's accessibility bridge would try to launch one when the first label
# is made). Call as: under_virtual_display "$0" "$@"
under_virtual_display() {
    [[ -n ${ZELVION_BENCH_UNDER_XVFB:-} ]] && return 0
    export ZELVION_BENCH_UNDER_XVFB=1
    # The bus inside the display, as in a desktop session: a service the bus starts on demand
    # (the notification daemon) finds the display and runs, rather than failing at every start.
    if [[ -z ${DBUS_SESSION_BUS_ADDRESS:-} ]] && command -v dbus-run-session >/dev/null; then
        exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$@"
    fi
    exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
}

# Starts SIM (the zelvion-sim binary) with 20 batteries at midday, so that only the application
# is measured, and waits until it answers: SIM_PID and CLOUD (the application's arguments) are set,
# and the simulator is stopped when the script ends.
#   start_simulator CLOUD_PORT MODULE_BASE MODULE_PORT UPGRADE_PORT ECHO_PORT SETUP_PORT [sim args...]
start_simulator() {
    local port=$1 base=$2 module=$3 upgrade=$4 echo_port=$5 setup=$6
    shift 6
    "$SIM" --quiet --batteries 20 --cloud-port "$port" --token "$TOKEN" --module-base "$base" \
        --module-port "$module" --upgrade-port "$upgrade" --echo-port "$echo_port" --setup-port "$setup" \
        --start-time "$(date -u +%Y-%m-%dT12:00:00Z)" --timezone UTC "$@" >/dev/null &
    SIM_PID=$!
    trap 'kill $SIM_PID 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    CLOUD=(--cloud "http://127.0.0.1:$port" --token "$TOKEN")
}

TOKEN=zlvn-demo-0001
TCK=$(getconf CLK_TCK)
now_ns() { date +%s%N; }
# utime + stime in clock ticks (fields 14 and 15; the command name may hold spaces).
cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{ print $12 + $13 }'; }
mem_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/smaps_rollup"; }
# The CPU share of one core in percent from two tick counts and two times in nanoseconds.
cpu_percent() { awk -v d=$(($2 - $1)) -v tck="$TCK" -v ns=$(($4 - $3)) 'BEGIN { printf "%.2f", 100 * d / tck / (ns / 1e9) }'; }

# Starts a command, lets it settle SETTLE seconds, then for SAMPLE seconds measures its CPU share
# and its mean PSS and RSS into CPU[name], PSS[name] and RSS[name] (declare -A CPU PSS RSS first).
#   measure_idle NAME COMMAND [args...]
measure_idle() {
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
    CPU[$name]=$(cpu_percent "$c0" "$c1" "$t0" "$t1")
    PSS[$name]=$(awk -v s=$pss -v n=$n 'BEGIN { printf "%.0f", s / n }')
    RSS[$name]=$(awk -v s=$rss -v n=$n 'BEGIN { printf "%.0f", s / n }')
}

# Writes the store of the application run with XDG_CONFIG_HOME and XDG_DATA_HOME set to DIR (see
# app_env): the 20 batteries of start_simulator on the cloud server at 127.0.0.1:PORT, with its
# token, one rule (battery 1's state of charge rising through 50 %, daily), and any further
# lines of the [General] group given. The history is recorded into DIR as well.
#   write_app_store DIR PORT [ini lines...]
write_app_store() {
    local dir=$1 port=$2
    shift 2
    local configs="" i code
    for i in $(seq 0 19); do
        code=$((i < 1 ? 10458 : 20231186 + i))
        configs+="${configs:+,}{\"id\":\"00000000-0000-4000-8000-0000000000$(printf %02d "$i")\",\"uniqueCode\":\"$code\",\"batteryId\":\"Battery $((i + 1))\",\"isSaved\":true,\"connectionMethod\":0,\"dnsUrl\":\"\",\"dnsSaved\":false}"
    done
    local rule='[{"ruleId":1,"batteryUniqueCode":"10458","stateTrigger":0,"sensorType":"State Of Charge","thresholdValue":50.0,"customMessage":"","recurrence":1,"isActive":true}]'
    mkdir -p "$dir/Zelvion"
    {
        echo "[General]"
        echo "battery_configs=\"[${configs//\"/\\\"}]\""
        echo "notification_rules=\"${rule//\"/\\\"}\""
        local line
        for line in "$@"; do echo "$line"; done
        echo
        echo "[deployment]"
        echo "cloudUrl=http://127.0.0.1:$port"
        echo "serverToken=$TOKEN"
    } >"$dir/Zelvion/zelvion-bms-monitor.conf"
}
# The environment that points the application at a store made by write_app_store.
#   app_env DIR → prints the assignments for `env`
app_env() { printf '%s\n' "XDG_CONFIG_HOME=$1" "XDG_DATA_HOME=$1" "XDG_CACHE_HOME=$1/cache"; }
