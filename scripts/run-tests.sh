#!/usr/bin/env bash
# Checks the format, builds everything and runs every test: once in a normal build (build/),
# once with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan/). Validates the
# installed launcher and AppStream description. Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/check-format.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

# Line tables are all a failing test's stack trace needs; full debug information multiplied the
# size of both builds.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZELVION_WERROR=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Install into a scratch prefix and validate what a desktop reads from it. Warnings fail too.
install_root=$(mktemp -d)
trap 'rm -rf "$install_root"' EXIT
cmake --install build --prefix "$install_root" >/dev/null
for desktop_file in "$install_root"/share/applications/*.desktop; do
  report=$(desktop-file-validate "$desktop_file" 2>&1) || { echo "$report"; exit 1; }
  [[ -z $report ]] || echo "$report"
  if grep -q ': \(warning\|error\): ' <<<"$report"; then exit 1; fi
  icon=$(sed -n 's/^Icon=//p' "$desktop_file")
  [[ -f $install_root/share/icons/hicolor/scalable/apps/$icon.svg ]] ||
    { echo "$(basename "$desktop_file"): icon $icon is not installed"; exit 1; }
done
appstreamcli validate --no-net --strict "$install_root"/share/metainfo/*.metainfo.xml
appstreamcli validate-tree --no-net --strict "$install_root" # launcher and id agree
# The systemd unit starts the program where it was installed, not where the build was configured.
unit=$install_root/lib/systemd/user/zelvion-bms-monitor.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == "$install_root/bin/zelvion-bms-monitor --headless" ]] ||
  { echo "$(basename "$unit"): ExecStart=$exec_start is not under $install_root"; exit 1; }
[[ -x $install_root/bin/zelvion-bms-monitor && -x $install_root/bin/zelvion-bms-monitor-headless ]] ||
  { echo "the programs the unit starts are not installed"; exit 1; }
systemd-analyze verify "$unit"
# Both programs carry the application's code in themselves: they load no library of the build
# (nor any that is missing), and they run from the installed tree.
for program in zelvion-bms-monitor zelvion-bms-monitor-headless; do
  libs=$(ldd "$install_root/bin/$program")
  if grep -q 'not found\|libzelvion' <<<"$libs"; then echo "$libs"; exit 1; fi
  "$install_root/bin/$program" --version | grep -q "^$program [0-9]" ||
    { echo "$program --version from $install_root failed"; exit 1; }
done
# The history charts' module, which the window program loads from its private folder.
module=$(find "$install_root" -path '*/zelvion-bms-monitor/zelvion-history-chart.so')
[[ -n $module ]] || { echo "the history chart module is not installed"; exit 1; }
if ldd "$module" | grep -q 'not found'; then ldd "$module"; exit 1; fi

cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZELVION_WERROR=ON -DZELVION_SANITIZE=ON \
  -DZELVION_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS_DEBUG="-g1"
cmake --build build-asan -j"$jobs"
# Leak detection is on (every test sets it, with tests/lsan.supp for third-party teardown noise).
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
