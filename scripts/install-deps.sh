#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, only those missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qcoro-qt6-dev libexpected-dev libgl-dev
  qt6-qpa-plugins fonts-dejavu-core fonts-noto-color-emoji
  xvfb xauth dunst trayer dbus-daemon dbus-bin
  clang-format desktop-file-utils appstream openssl systemd
  libexpected-dev nlohmann-json3-dev
  libqt6sql6-sqlite qt6-charts-dev libqt6opengl6-dev
  mosquitto libmosquitto-dev qtkeychain-qt6-dev libsecret-1-0 gnome-keyring prometheus
  libcurl4-openssl-dev tinyproxy
)
# With package names as arguments, installs those instead (the fuzzing script asks for clang).
(($# == 0)) || packages=("$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
