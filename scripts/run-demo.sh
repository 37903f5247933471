#!/usr/bin/env bash
# Builds everything, starts the device simulator on loopback and runs the application against
# it with a store of its own (a few batteries, a grid voltage, the overview selection).
# Closing the application stops the simulator. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVION_WERROR=ON >/dev/null
cmake --build build -j"$(nproc)"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  echo "No graphical display found (DISPLAY and WAYLAND_DISPLAY are unset)."
  echo "Run this from a desktop session, or under a virtual display:  xvfb-run -a $0"
  exit 2
fi

token=zlvn-demo-0001
cloud_port=8480
module_port=80
[[ $(id -u) -eq 0 ]] || module_port=8081 # ports below 1024 need root

build/bin/zelvion-sim --cloud-port "$cloud_port" --token "$token" --module-base 127.0.0.2 \
  --module-port "$module_port" --speed 60 &
sim_pid=$!
trap 'kill "$sim_pid" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  (exec 3<>/dev/tcp/127.0.0.1/$cloud_port) 2>/dev/null && break
  sleep 0.1
done

demo_home=$(mktemp -d /tmp/zelvion-demo.XXXXXX)
mkdir -p "$demo_home/Zelvion"
module_dns=127.0.0.4
[[ $module_port -eq 80 ]] || module_dns="127.0.0.4:$module_port"
cat >"$demo_home/Zelvion/zelvion-bms-monitor.conf" <<CONF
[General]
battery_configs="[{\"id\":\"8d0f3c52-5b1e-4c59-9d0a-1b6f0e7c2a11\",\"uniqueCode\":\"10458\",\"batteryId\":\"House bank\",\"isSaved\":true,\"connectionMethod\":0,\"dnsUrl\":\"\",\"dnsSaved\":false},{\"id\":\"3f9a6e0b-27c4-4a8e-8f43-6d2b9c1e5f22\",\"uniqueCode\":\"20231187\",\"batteryId\":\"Garage\",\"isSaved\":true,\"connectionMethod\":0,\"dnsUrl\":\"\",\"dnsSaved\":false},{\"id\":\"c2e47a19-8b3d-4f6e-a5c0-7e1d2b9f3a33\",\"uniqueCode\":\"20231188\",\"batteryId\":\"Cabin (direct)\",\"isSaved\":true,\"connectionMethod\":1,\"dnsUrl\":\"$module_dns\",\"dnsSaved\":true}]"
grid_voltage=230
open_overview_on_startup=true
summary_battery_ids=8d0f3c52-5b1e-4c59-9d0a-1b6f0e7c2a11, 3f9a6e0b-27c4-4a8e-8f43-6d2b9c1e5f22, c2e47a19-8b3d-4f6e-a5c0-7e1d2b9f3a33

[deployment]
cloudUrl=http://127.0.0.1:$cloud_port
serverToken=$token
ipEchoUrl=http://127.0.0.1:8481/?format=json
setupModuleUrl=http://127.0.0.1:8482
CONF

echo "Demo store: $demo_home/Zelvion/zelvion-bms-monitor.conf"
XDG_CONFIG_HOME="$demo_home" XDG_DATA_HOME="$demo_home" build/bin/zelvion-bms-monitor "$@"
