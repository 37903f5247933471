#!/bin/sh
# Runs a command on a private session bus whose notification service is a real daemon (dunst),
# on a virtual display with a system tray (trayer); nothing of the user's desktop is touched.
#   with_notification_daemon.sh <program> [arguments...]
set -eu
if [ -z "${ZELVION_PRIVATE_SESSION:-}" ]; then
    export ZELVION_PRIVATE_SESSION=1
    exec xvfb-run -a -s "-screen 0 1024x640x24" dbus-run-session -- "$0" "$@"
fi
for tool in dunst dunstctl trayer; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
work=$(mktemp -d)
config="$work/dunstrc"
# Every notification the daemon receives is also written, one line each, to this log:
# urgency, application, summary and body, separated by tabs.
export ZELVION_DAEMON_LOG="$work/received.log"
: >"$ZELVION_DAEMON_LOG"
cat >"$work/record.sh" <<'SCRIPT'
#!/bin/sh
printf '%s\t%s\t%s\t%s\n' "$DUNST_URGENCY" "$DUNST_APP_NAME" "$DUNST_SUMMARY" "$DUNST_BODY" >>"$ZELVION_DAEMON_LOG"
SCRIPT
chmod +x "$work/record.sh"
cat >"$config" <<CONF
[global]
    font = DejaVu Sans 11
    width = 420
    origin = top-right
    offset = 16x16
    frame_width = 2
    padding = 12
    horizontal_padding = 14
    icon_position = off
    format = "<b>%s</b>\\n%b"
    show_age_threshold = -1
    idle_threshold = 0
[urgency_normal]
    background = "#263238"
    foreground = "#ECEFF1"
    frame_color = "#1E88E5"
    timeout = 0
[urgency_critical]
    background = "#3E2723"
    foreground = "#FFF3E0"
    frame_color = "#D32F2F"
    timeout = 0
[record]
    appname = "*"
    script = "$work/record.sh"
CONF
dunst -config "$config" >/dev/null 2>&1 &
daemon=$!
trayer --edge bottom --align right --widthtype pixel --width 120 --height 32 >/dev/null 2>&1 &
tray=$!
trap 'kill "$daemon" "$tray" 2>/dev/null || true; rm -rf "$work"' EXIT
tries=0
# Asked without starting anything: is the name owned yet?
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true; do
    tries=$((tries + 1))
    [ "$tries" -lt 100 ] || { echo "dunst did not come up on the private bus" >&2; exit 1; }
    sleep 0.1
done
status=0
"$@" || status=$?
exit "$status"
