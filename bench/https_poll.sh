#!/usr/bin/env bash
# What polling costs the application through https against plain http: the dashboard window with
# 20 batteries polled every 4 s from a zelvion-sim process, once straight over http and twice
# through a TLS front on loopback (stunnel, forwarding to the same simulator): with the machine's
# own OpenSSL configuration and with OpenSSL's defaults (what a stock Debian has), in PAIRS rounds
# of the three legs (the order turns every round, so drift in the machine's load falls on all
# alike). Prints the CPU share of one core of each, the ratio https/http (target <= 1.2) and what
# the front saw: connections, replies, full handshakes and resumed sessions.
#   bench/https_poll.sh [build-dir]      (default: build-bench)
# SETTLE (8 s), SAMPLE (40 s) and PAIRS (3) override the defaults; SIM_PORT the simulator's port
# (18470) and TLS_PORT the first port tried for the front (18474); HIDE=1 hides the window three
# seconds after it is shown (the tray: polling without drawing).
set -euo pipefail

BUILD=${1:-build-bench}
BIN=$(realpath "$BUILD")/bin/bench_dashboard_window
SETTLE=${SETTLE:-8}
SAMPLE=${SAMPLE:-40}
PAIRS=${PAIRS:-3}

if [[ ! -x $BIN ]]; then
    echo "missing $BIN: cmake --build $BUILD --target bench_dashboard_window zelvion-sim" >&2
    exit 1
fi
if ! command -v stunnel >/dev/null; then
    "$(dirname "$0")/../scripts/install-deps.sh" stunnel4
fi
source "$(dirname "$0")/bench_common.sh"
under_virtual_display "$0" "$@"
export QT_QPA_PLATFORM=xcb
# Every request goes to 127.0.0.1, never through a proxy the environment may name.
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost
unset http_proxy https_proxy all_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY

SIM=$(realpath "$BUILD")/bin/zelvion-sim
SIM_PORT=${SIM_PORT:-18470}
start_simulator "$SIM_PORT" 127.0.57.2 18071 16990 18472 18473

# The TLS front: a certificate for 127.0.0.1 made for this run, stunnel in the foreground on the
# first free port from TLS_PORT, logging every connection (with whether its session was resumed)
# to a file. Its session cache and tickets are stunnel's defaults, so a client that resumes can.
WORK=$(mktemp -d)
STUNNEL_PID=""
APP_PID=""
trap 'kill $APP_PID $STUNNEL_PID $SIM_PID 2>/dev/null || true; wait $STUNNEL_PID 2>/dev/null || true; rm -rf "$WORK"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$WORK/key.pem" -out "$WORK/cert.pem" 2>/dev/null
port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
TLS_PORT=${TLS_PORT:-18474}
while port_taken "$TLS_PORT"; do TLS_PORT=$((TLS_PORT + 1)); done
cat >"$WORK/stunnel.conf" <<CONF
foreground = yes
pid =
syslog = no
debug = info
[cloud]
accept = 127.0.0.1:$TLS_PORT
connect = 127.0.0.1:$SIM_PORT
cert = $WORK/cert.pem
key = $WORK/key.pem
CONF
LOG=$WORK/stunnel.log
stunnel "$WORK/stunnel.conf" 2>"$LOG" &
STUNNEL_PID=$!
for _ in $(seq 50); do
    port_taken "$TLS_PORT" && break
    sleep 0.1
done

HTTP_URL=http://127.0.0.1:$SIM_PORT
HTTPS_URL=https://127.0.0.1:$TLS_PORT
sim_get() { curl -sS --noproxy '*' --max-time 5 "$HTTP_URL$1"; }
# The front itself must work before the application is asked to use it.
front=$(curl -sS --noproxy '*' --max-time 5 --cacert "$WORK/cert.pem" -o /dev/null -w '%{http_code}' \
    "$HTTPS_URL/_sim/clock" 2>&1) || true
if [[ $front != 200 ]]; then
    echo "the TLS front on $HTTPS_URL does not answer (curl: $front); stunnel's log:" >&2
    cat "$LOG" >&2
    exit 1
fi

# The number of the last request the simulator served (its request log counts every request).
last_request() { sim_get '/_sim/requests?limit=1' | grep -o '"sequence": *[0-9]*' | grep -o '[0-9]*$' || echo 0; }
# Lines of the front's log between two byte offsets that match a pattern.
log_count() { tail -c +$(($1 + 1)) "$LOG" | head -c $(($2 - $1)) | grep -c -- "$3" || true; }

EXTRA=()
[[ -n ${HIDE:-} ]] && EXTRA=(--hide-after 3000)

declare -A CPU SERVED ACCEPTED REPLIED FRESH RESUMED FAILED
# What both legs trust (SSL_CERT_FILE): the system's authorities with the front's certificate
# added, so that the https leg pays for a store the size a user's is, and only the address
# differs between the legs.
SYSTEM_CAS=/etc/ssl/certs/ca-certificates.crt
cat $([[ -r $SYSTEM_CAS ]] && echo "$SYSTEM_CAS") "$WORK/cert.pem" >"$WORK/trusted.pem"
# One leg: the dashboard polling URL, SETTLE s to settle, then SAMPLE s of CPU, and what the
# simulator served and the front carried in that window. With a third argument, the application
# reads that OpenSSL configuration file instead of the machine's.
leg() { # name url [openssl-config]
    local name=$1 url=$2
    local conf=()
    [[ -n ${3:-} ]] && conf=(env "OPENSSL_CONF=$3")
    SSL_CERT_FILE=$WORK/trusted.pem "${conf[@]}" "$BIN" --quiet --cloud "$url" --token "$TOKEN" "${EXTRA[@]}" \
        >/dev/null 2>&1 &
    local pid=$!
    APP_PID=$pid
    sleep "$SETTLE"
    local t0 c0 t1 c1 s0 s1 o0 o1
    s0=$(last_request)
    o0=$(stat -c %s "$LOG")
    t0=$(now_ns)
    c0=$(cpu_ticks "$pid")
    sleep "$SAMPLE"
    c1=$(cpu_ticks "$pid")
    t1=$(now_ns)
    o1=$(stat -c %s "$LOG")
    s1=$(last_request)
    kill "$pid"
    wait "$pid" 2>/dev/null || true
    APP_PID=
    CPU[$name]=$(cpu_percent "$c0" "$c1" "$t0" "$t1")
    # Less the query that read s0, which the simulator served in the window.
    SERVED[$name]=$((s1 - s0 - 1))
    ACCEPTED[$name]=$(log_count "$o0" "$o1" 'accepted connection')
    REPLIED[$name]=$(log_count "$o0" "$o1" 'closed: [1-9][0-9]* byte(s) sent to TLS')
    FRESH[$name]=$(log_count "$o0" "$o1" 'TLS accepted: new session negotiated')
    RESUMED[$name]=$(log_count "$o0" "$o1" 'TLS accepted: previous session reused')
    FAILED[$name]=$(log_count "$o0" "$o1" 'SSL_accept:')
}

per_s() { awk -v n="$1" -v s="$SAMPLE" 'BEGIN { printf "%.1f", n / s }'; }
# mean, sample standard deviation and count of the numbers on standard input
stats() { awk '{ s += $1; q += $1 * $1; n++ } END { m = s / n; v = n > 1 ? (q - n * m * m) / (n - 1) : 0;
    printf "%.3f %.3f %d\n", m, (v > 0 ? sqrt(v) : 0), n }'; }
# The key exchange a client with that OpenSSL configuration (none: the machine's) agrees with the
# front, as openssl s_client reports it ("X25519, 253 bits").
key_exchange() {
    (echo | env ${1:+OPENSSL_CONF=$1} openssl s_client -connect "127.0.0.1:$TLS_PORT" -brief 2>&1 || true) |
        sed -n 's/^Server Temp Key: //p' | head -1
}

# Two https legs: the application with the machine's own OpenSSL configuration, and with
# OpenSSL's built-in defaults (an empty configuration file; Debian's own openssl.cnf leaves the
# key exchange groups at those defaults, X25519 first). A machine whose configuration puts
# P-384 first (the system_default section's Groups) makes every connection a P-384 key
# exchange, which OpenSSL computes with its generic big-number code: the front accepts the key
# share the client sends first.
DEFAULTS=$WORK/openssl-defaults.cnf
: >"$DEFAULTS"
LEGS=(http https https-defaults)
KX_SYSTEM=$(key_exchange)
KX_DEFAULTS=$(key_exchange "$DEFAULTS")
echo "http against https (front on $HTTPS_URL): $PAIRS rounds of three legs, settle $SETTLE s, sample" \
    "$SAMPLE s each, 20 batteries every 4 s${HIDE:+, window hidden}; key exchange with the machine's" \
    "OpenSSL configuration: ${KX_SYSTEM:-unknown}, with OpenSSL's defaults: ${KX_DEFAULTS:-unknown}" >&2
declare -A VALUES RATIOS TOTAL_SERVED TOTAL_ACCEPTED TOTAL_REPLIED TOTAL_FRESH TOTAL_RESUMED TOTAL_FAILED
for name in "${LEGS[@]}"; do
    TOTAL_SERVED[$name]=0 TOTAL_ACCEPTED[$name]=0 TOTAL_REPLIED[$name]=0 TOTAL_FRESH[$name]=0
    TOTAL_RESUMED[$name]=0 TOTAL_FAILED[$name]=0
done
for ((p = 0; p < PAIRS; p++)); do
    # The order turns every round, so drift in the machine's load falls on every leg alike.
    order=()
    for ((i = 0; i < ${#LEGS[@]}; i++)); do order+=("${LEGS[$(((i + p) % ${#LEGS[@]}))]}"); done
    for name in "${order[@]}"; do
        case $name in
        http) leg http "$HTTP_URL" ;;
        https) leg https "$HTTPS_URL" ;;
        https-defaults) leg https-defaults "$HTTPS_URL" "$DEFAULTS" ;;
        esac
    done
    line="round $((p + 1)) (${order[0]} first): http ${CPU[http]} % ($(per_s "${SERVED[http]}") requests/s)"
    for name in "${LEGS[@]}"; do
        VALUES[$name]+="${CPU[$name]}"$'\n'
        TOTAL_SERVED[$name]=$((TOTAL_SERVED[$name] + SERVED[$name]))
        [[ $name == http ]] && continue
        RATIOS[$name]+="$(awk -v a="${CPU[$name]}" -v b="${CPU[http]}" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }')"$'\n'
        TOTAL_ACCEPTED[$name]=$((TOTAL_ACCEPTED[$name] + ACCEPTED[$name]))
        TOTAL_REPLIED[$name]=$((TOTAL_REPLIED[$name] + REPLIED[$name]))
        TOTAL_FRESH[$name]=$((TOTAL_FRESH[$name] + FRESH[$name]))
        TOTAL_RESUMED[$name]=$((TOTAL_RESUMED[$name] + RESUMED[$name]))
        TOTAL_FAILED[$name]=$((TOTAL_FAILED[$name] + FAILED[$name]))
        line+="; $name ${CPU[$name]} % ($(per_s "${SERVED[$name]}") requests/s; front: ${ACCEPTED[$name]} connections,"
        line+=" ${REPLIED[$name]} replies, ${FRESH[$name]} full handshakes, ${RESUMED[$name]} resumed, ${FAILED[$name]} failed)"
    done
    echo "$line"
done

total=$((PAIRS * SAMPLE))
rate() { awk -v n="$1" -v s=$total 'BEGIN { printf "%.1f", n / s }'; }
read -r http_mean http_sd n <<<"$(printf '%s' "${VALUES[http]}" | stats)"
printf '%-44s %8s %8s %4s  %s\n' "CPU % of one core (20 batteries)" mean sd n target
printf '%-44s %8s %8s %4s\n' "http" "$http_mean" "$http_sd" "$n"
ok=1
for name in https https-defaults; do
    case $name in
    https) what="https, the machine's OpenSSL configuration" kx=$KX_SYSTEM ;;
    *) what="https, OpenSSL's defaults" kx=$KX_DEFAULTS ;;
    esac
    read -r mean sd _ <<<"$(printf '%s' "${VALUES[$name]}" | stats)"
    if ((TOTAL_REPLIED[$name] == 0 || TOTAL_SERVED[$name] == 0)) || grep -q nan <<<"${RATIOS[$name]}"; then
        printf '%-44s %8s %8s %4s  (no replies)\n' "$what" "$mean" "$sd" "$n"
        ok=0
        continue
    fi
    printf '%-44s %8s %8s %4s  (key exchange: %s)\n' "$what" "$mean" "$sd" "$n" "${kx:-unknown}"
    read -r r_mean r_sd _ <<<"$(printf '%s' "${RATIOS[$name]}" | stats)"
    printf '%-44s %8s %8s %4s  %s\n' "  /http, round by round" "$r_mean" "$r_sd" "$n" "https <= 1.2x http"
    printf '%-44s %8s %8s %4s  %s\n' "  /http, ratio of means" \
        "$(awk -v a="$mean" -v b="$http_mean" 'BEGIN { printf "%.3f", a / b }')" - - "https <= 1.2x http"
    printf '  served %s requests/s; front: %s connections (%s/s), %s replies; TLS: %s full handshakes, %s resumed' \
        "$(rate "${TOTAL_SERVED[$name]}")" "${TOTAL_ACCEPTED[$name]}" "$(rate "${TOTAL_ACCEPTED[$name]}")" \
        "${TOTAL_REPLIED[$name]}" "${TOTAL_FRESH[$name]}" "${TOTAL_RESUMED[$name]}"
    printf ' sessions, %s failed\n' "${TOTAL_FAILED[$name]}"
    if ((TOTAL_SERVED[$name] * 10 < TOTAL_SERVED[http] * 9)); then
        echo "warning: the $name leg was served fewer requests than the http leg" \
            "(${TOTAL_SERVED[$name]} against ${TOTAL_SERVED[http]})" >&2
    fi
done
printf 'requests served per second over http: %s (20 batteries every 4 s: 5.0)\n' "$(rate "${TOTAL_SERVED[http]}")"
if ((!ok)); then
    echo "an https leg got no replies: the application's batteries did not connect through the front" \
        "(TLS handshakes refused or failed), so there is no ratio" >&2
    reason=$(grep -m1 'SSL_accept:' "$LOG" | sed 's/.*SSL_accept: //') || true
    [[ -n $reason ]] && echo "the front's first refusal: $reason" >&2
    [[ $reason == *"unexpected eof"* ]] &&
        echo "(the client closed the connection in the handshake, as one that does not trust the certificate does)" >&2
    exit 1
fi
