#!/bin/sh
# Runs a command on a private session bus whose Secret Service is a real, unlocked
# gnome-keyring, with a home folder of its own; nothing of the user's desktop or keyrings is
# touched.
#   with_secret_service.sh <program> [arguments...]
set -eu
if [ -z "${ZELVION_PRIVATE_SESSION:-}" ]; then
    export ZELVION_PRIVATE_SESSION=1
    exec dbus-run-session -- "$0" "$@"
fi
for tool in gnome-keyring-daemon dbus-send; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh" >&2; exit 1; }
done
work=$(mktemp -d)
export HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config"
export XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# A password on standard input creates the login keyring unlocked, with no prompt.
printf 'zelvion-test-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
cleanup() {
    kill "$daemon" 2>/dev/null || true
    wait "$daemon" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
i=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; do
    i=$((i + 1))
    [ "$i" -lt 100 ] || { echo "the Secret Service did not start" >&2; exit 1; }
    sleep 0.1
done
export ZELVION_SECRET_SERVICE=1
"$@"
