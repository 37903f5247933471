#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (build-fuzz/) and runs each for SECONDS (default 60) on its corpus, tests/fuzz/corpus/<target>/.
# Inputs that reach new code go to build-fuzz/corpus/<target>/; a crashing input is written to
# build-fuzz/crashes/<target>/ and the script fails. Prints each target's executions and crashes.
#
#   scripts/fuzz.sh [-j JOBS] [--merge] [SECONDS] [TARGET...]
#
#   TARGET   reply_decoder data_time battery_configs preferences (default: all)
#   -j JOBS  run JOBS targets at a time (default 1), each under nice
#   --merge  afterwards, add to tests/fuzz/corpus/<target>/ the inputs of build-fuzz/corpus/<target>/
#            that reach code the tree's corpus does not (libFuzzer's -merge=1)
#
# A crash replays without clang too: build/tests-bin/fuzz_replay_<target> CRASH_FILE.
# Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(reply_decoder data_time battery_configs preferences)
jobs=1
merge=0
seconds=60
targets=()
while (($#)); do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --merge) merge=1; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*) targets+=("$1"); shift ;;
    *) seconds=$1; shift ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target $t (${all_targets[*]})" >&2; exit 2; }
done

scripts/install-deps.sh
missing=()
for p in clang-14 libclang-rt-14-dev; do # libclang-rt-14-dev holds libFuzzer and the sanitizers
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

build=build-fuzz
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++-14 \
  -DZELVION_FUZZ=ON -DZELVION_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# A huge allocation fails as it does without the sanitizer (Qt's readers take a null and go on)
# rather than stopping the run: a store value can claim a block of many gigabytes.
export ASAN_OPTIONS=allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# The preferences target writes a store file per input; QSettings saves with fsync, which on a
# disk costs most of the time (75 inputs a second on /tmp here, thousands on tmpfs).
if [[ -d /dev/shm && -w /dev/shm ]]; then export TMPDIR=/dev/shm; fi

run_target() {
  local t=$1
  local options=()
  # QSettings caches every file it opened for the whole process and this target opens new ones for
  # each input, so libFuzzer would take every input for a leak and scan the heap after it (30
  # times slower).
  [[ $t == preferences ]] && options+=(-detect_leaks=0)
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  nice "$build/fuzz-bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/crashes/$t/" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$build/fuzz-$t.log" 2>&1
}

declare -A status
pending=("${targets[@]}")
while ((${#pending[@]})); do
  batch=("${pending[@]:0:jobs}")
  pending=("${pending[@]:jobs}")
  declare -A pids=()
  for t in "${batch[@]}"; do
    echo "fuzz_$t: running for ${seconds}s (log: $build/fuzz-$t.log)"
    run_target "$t" &
    pids[$t]=$!
  done
  for t in "${batch[@]}"; do
    if wait "${pids[$t]}"; then status[$t]=0; else status[$t]=$?; fi
  done
done

failed=0
echo
for t in "${targets[@]}"; do
  log=$build/fuzz-$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  line="fuzz_$t: ${runs:-?} executions in ${seconds}s"
  if ((status[$t] != 0)); then
    failed=1
    crash=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    reason=$(grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken|.*runtime error)' "$log" || true)
    line+=", CRASH (exit ${status[$t]}): ${reason:-see $log}; input: ${crash:-none written}"
  else
    line+=", no crash"
  fi
  echo "$line"
done

if ((merge)); then
  for t in "${targets[@]}"; do
    before=$(find "tests/fuzz/corpus/$t" -type f | wc -l)
    "$build/fuzz-bin/fuzz_$t" -merge=1 "tests/fuzz/corpus/$t" "$build/corpus/$t" >"$build/merge-$t.log" 2>&1
    echo "fuzz_$t: corpus $before -> $(find "tests/fuzz/corpus/$t" -type f | wc -l) files"
  done
fi
exit "$failed"
