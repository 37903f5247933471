#!/usr/bin/env bash
# Builds the Debian package (debian/) in a scratch copy of the tree, checks it with lintian,
# installs it with apt-get, checks what it put in place and that both programs run, purges it and
# checks that nothing of it is left. The .deb files, the build log and lintian's report stay in
# build-package/ (or $ZELVION_PACKAGE_DIR). Installs what is missing. Installs and purges the
# package on this machine: run it as root, or with sudo at hand; it stops if the package is
# installed already.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$(pwd)
out_dir=${ZELVION_PACKAGE_DIR:-$source_dir/build-package}
package=zelvion-bms-monitor
packages=("$package" "$package-dbgsym")
started=$SECONDS
step_started=$SECONDS
timings=()

say() { printf '\n== %s\n' "$*"; }
fail() { echo "make-package: $*" >&2; exit 1; }
timed() { timings+=("$(printf '%-22s %4ds' "$1" $((SECONDS - step_started)))"); step_started=$SECONDS; }
as_root=()
[[ $(id -u) -eq 0 ]] || as_root=(sudo)
apt_get() { "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get "$@"; }
installed() { [[ $(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null || true) == installed ]]; }

say "Tools"
scripts/install-deps.sh dpkg-dev debhelper lintian desktop-file-utils appstream systemd binutils

# The version lives in CMakeLists.txt; the package's version (debian/changelog) and the newest
# release of the AppStream description must be the same.
version=$(sed -n 's/^project(ZelvionBMSMonitor VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || fail "no project version in CMakeLists.txt"
deb_version=$(dpkg-parsechangelog -S Version)
deb_upstream=${deb_version#*:}
deb_upstream=${deb_upstream%-*}
[[ $deb_upstream == "$version" ]] ||
  fail "debian/changelog is at $deb_version, CMakeLists.txt at $version: add a changelog entry (dch -v $version)"
metainfo=packaging/com.zelvion.BmsMonitor.metainfo.xml
metainfo_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[[ $metainfo_version == "$version" ]] ||
  fail "the newest release in $metainfo is $metainfo_version, CMakeLists.txt says $version"
echo "version $version (CMakeLists.txt, debian/changelog and $metainfo agree)"
for p in "${packages[@]}"; do
  ! installed "$p" || fail "$p is installed: this check installs and purges it, so purge it first"
done

work=$(mktemp -d /tmp/zelvion-package.XXXXXX)
we_installed=0
cleanup() {
  local status=$?
  if ((we_installed)); then
    echo "make-package: purging the packages after a failure" >&2
    apt_get purge -y -qq "${packages[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

say "Copy of the tree in $work"
copy=$work/$package-$version
mkdir -p "$copy"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # What git knows and does not ignore: no build folders, no editor files.
  git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do
      if [[ -e $f ]]; then printf '%s\0' "$f"; fi
    done | tar --null -T - -cf - | tar -xf - -C "$copy"
  if [[ -n $(git status --porcelain) ]]; then
    echo "note: the working tree has changes that are not committed; they are in the package"
  fi
else
  tar --exclude='./build*' --exclude='./obj-*' -cf - . | tar -xf - -C "$copy"
fi
# The source package too, for lintian to check debian/ as a whole (it is not kept).
(cd "$work" && dpkg-source -b "$(basename "$copy")") >/dev/null
dsc=$work/${package}_${deb_version}.dsc
[[ -f $dsc ]] || fail "dpkg-source made no $(basename "$dsc")"
timed "copy and source"

say "Build dependencies"
if ! (cd "$copy" && dpkg-checkbuilddeps) 2>/dev/null; then
  apt_get update -qq
  apt_get build-dep -y -qq --no-install-recommends "$copy"
fi
(cd "$copy" && dpkg-checkbuilddeps)
timed "build dependencies"

mkdir -p "$out_dir"
build_log=$out_dir/build.log
say "Build (dpkg-buildpackage -b; log: $build_log)"
if ! (cd "$copy" && dpkg-buildpackage -b -us -uc -j"$(nproc)") >"$build_log" 2>&1; then
  tail -n 60 "$build_log"
  fail "the package build failed; the whole log is $build_log"
fi
arch=$(dpkg-architecture -qDEB_HOST_ARCH)
triplet=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
changes=${package}_${deb_version}_${arch}.changes
debs=()
for p in "${packages[@]}"; do debs+=("${p}_${deb_version}_${arch}.deb"); done
rm -f "$out_dir/${package}"_*.{deb,changes,buildinfo} "$out_dir/${package}"-dbgsym_*.deb
for f in "$changes" "${package}_${deb_version}_${arch}.buildinfo" "${debs[@]}"; do
  [[ -f $work/$f ]] || fail "the build made no $f"
  cp "$work/$f" "$out_dir/"
done
grep -h 'dpkg-shlibdeps: warning' "$build_log" | sort | uniq -c | sort -rn | head -n 5 || true
timed "package build"

say "lintian"
lintian_report=$out_dir/lintian.txt
lintian_status=0
lintian --fail-on error,warning --display-info --tag-display-limit 0 "$out_dir/$changes" "$dsc" \
  >"$lintian_report" 2>&1 || lintian_status=$?
cat "$lintian_report"
((lintian_status == 0)) || fail "lintian found errors or warnings that are not overridden"
info_tags=$(grep -c '^I: ' "$lintian_report" || true)
# The overrides that matched, with their reasons (a run that shows them always fails: apart).
lintian --show-overrides --tag-display-limit 0 "$out_dir/$changes" "$dsc" 2>/dev/null |
  grep '^[NO]: ' | tee -a "$lintian_report" || true
overridden=$(grep -c '^O: ' "$lintian_report" || true)
timed "lintian"

say "Install with apt-get"
we_installed=1
apt_get install -y -qq "${debs[@]/#/$out_dir/}" >/dev/null
for p in "${packages[@]}"; do installed "$p" || fail "$p did not install"; done
mapfile -t owned < <(dpkg -L "${packages[@]}")

checks=0
check() { # description, command...
  local what=$1
  shift
  "$@" || fail "check failed: $what"
  checks=$((checks + 1))
}
belongs() { # an existing file that the package installed
  [[ -f $1 ]] && printf '%s\n' "${owned[@]}" | grep -qxF "$1"
}
app_id=com.zelvion.BmsMonitor
desktop_file=/usr/share/applications/$app_id.desktop
icon=/usr/share/icons/hicolor/scalable/apps/$app_id.svg
installed_metainfo=/usr/share/metainfo/$app_id.metainfo.xml
unit=/usr/lib/systemd/user/$package.service
module=/usr/lib/$triplet/$package/zelvion-history-chart.so
doc_dir=/usr/share/doc/$package
for f in /usr/bin/$package /usr/bin/$package-headless "$module" "$desktop_file" "$icon" \
  "$installed_metainfo" "$unit" "$doc_dir/README.md" "$doc_dir/copyright" "$doc_dir/changelog.gz" \
  /usr/share/man/man1/$package.1.gz /usr/share/man/man1/$package-headless.1.gz; do
  check "$f is installed by the package" belongs "$f"
done

for program in "$package" "$package-headless"; do
  printed=$(env -u DISPLAY -u WAYLAND_DISPLAY "/usr/bin/$program" --version)
  check "$program --version prints '$program $version' (it printed '$printed')" \
    test "$printed" = "$program $version"
  check "$program --help" eval "/usr/bin/$program --help | grep -q '^Usage: $program'"
  libs=$(ldd "/usr/bin/$program")
  check "$program finds every library and loads none of the build's" \
    eval "! grep -q 'not found\|libzelvion' <<<\"\$libs\""
done

# The chart module calls into the window program: each symbol it needs is in the program or in a
# library the module names.
module_libs=$(ldd "$module")
check "the chart module finds every library" eval "! grep -q 'not found' <<<\"\$module_libs\""
provided=$(
  nm -D --defined-only "/usr/bin/$package"
  awk '$2 == "=>" && $3 ~ /^\// {print $3}' <<<"$module_libs" | xargs -r nm -D --defined-only
)
missing=$(comm -23 <(nm -D --undefined-only "$module" | awk '$1 == "U" {sub(/@.*/, "", $2); print $2}' | sort -u) \
  <(awk 'NF >= 3 {sub(/@.*/, "", $3); print $3}' <<<"$provided" | sort -u))
check "every symbol the chart module needs is there (missing: ${missing:-none})" test -z "$missing"

# As the test command has it: hints are shown, warnings and errors fail.
report=$(desktop-file-validate "$desktop_file" 2>&1) || true
[[ -z $report ]] || echo "$report"
check "desktop-file-validate" eval "! grep -q ': \\(warning\\|error\\): ' <<<\"\$report\""
check "the launcher's icon is the one installed" \
  test "$(sed -n 's/^Icon=//p' "$desktop_file")" = "$app_id"
check "the launcher starts the installed program" \
  test "$(sed -n 's/^Exec=//p' "$desktop_file")" = "$package"
check "appstreamcli validate" appstreamcli validate --no-net --strict "$installed_metainfo"
check "the unit starts the installed program" \
  test "$(sed -n 's/^ExecStart=//p' "$unit")" = "/usr/bin/$package --headless"
check "the unit's documentation is installed" \
  test -f "$(sed -n 's|^Documentation=file://||p' "$unit")"
check "systemd-analyze verify" systemd-analyze verify "$unit"
# Installed, not enabled: each user enables it (systemctl --user enable --now zelvion-bms-monitor).
check "the unit is not enabled for every user" \
  test ! -e "/etc/systemd/user/default.target.wants/$package.service"
files_installed=$(for f in "${owned[@]}"; do if [[ -f $f ]]; then echo "$f"; fi; done | wc -l)
timed "install and checks"

say "Purge with apt-get"
apt_get purge -y -qq "${packages[@]}" >/dev/null
we_installed=0
for p in "${packages[@]}"; do
  check "dpkg says $p is not installed" eval "! installed $p"
done
left=()
for f in "${owned[@]}"; do
  [[ $f == /. ]] && continue
  if [[ -L $f || -f $f ]]; then
    left+=("$f")
  elif [[ -d $f ]] && ! dpkg -S "$f" >/dev/null 2>&1; then
    left+=("$f/") # a folder of ours that no other package holds
  fi
done
check "nothing of the packages is left (left: ${left[*]:-none})" test ${#left[@]} -eq 0
leftover_info=$(compgen -G "/var/lib/dpkg/info/$package*" || true)
check "dpkg keeps no scripts or lists of the packages" test -z "$leftover_info"
timed "purge and checks"

say "Summary"
echo "version:     $version"
for f in "${debs[@]}"; do
  printf 'package:     %s (%s, %s files)\n' "$out_dir/$f" "$(du -h "$out_dir/$f" | cut -f1)" \
    "$(dpkg-deb -c "$out_dir/$f" | grep -vc '^d')"
done
echo "depends:     $(dpkg-deb -f "$out_dir/${debs[0]}" Depends)"
echo "lintian:     no errors or warnings; $info_tags info tags, $overridden overridden ($lintian_report)"
echo "installed:   $files_installed files; both programs print '<program> $version'"
echo "checks:      $checks passed, purge left nothing"
echo "timings:"
printf '  %s\n' "${timings[@]}"
printf '  %-22s %4ds\n' total $((SECONDS - started))
