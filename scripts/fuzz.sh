#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer, AddressSanitizer and UndefinedBehaviorSanitizer
# (build-fuzz/) and runs each for SECONDS (default 60) on its corpus, tests/fuzz/corpus/<target>/.
# Inputs that reach new code go to build-fuzz/corpus/<target>/; a crashing input is written to
# build-fuzz/crashes/<target>/ and the script fails. Prints each target's executions and crashes.
#
#   scripts/fuzz.sh [-j JOBS] [--merge[=N]] [SECONDS] [TARGET...]
#
#   TARGET     reply_decoder data_time battery_configs preferences http_response history_block
#              parameter_reply firmware_manifest firmware_image code_check_reply wifi_setup_reply
#              notification_rules (default: all)
#   SECONDS    per target; 0 builds and merges without running
#   -j JOBS    run JOBS targets at a time (default 1), each under nice
#   --merge=N  afterwards, add to tests/fuzz/corpus/<target>/ at most N (default 35) inputs of
#              build-fuzz/corpus/<target>/, those reaching most of the code the tree's corpus
#              does not (libFuzzer's -merge=1, then a greedy cover of the edges each one reaches)
#
# A crash replays without clang too: build/tests-bin/fuzz_replay_<target> CRASH_FILE.
# Installs what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

all_targets=(reply_decoder data_time battery_configs preferences http_response history_block
  parameter_reply firmware_manifest firmware_image code_check_reply wifi_setup_reply notification_rules)
jobs=1
merge=0
seconds=60
targets=()
while (($#)); do
  case $1 in
    -j) jobs=$2; shift 2 ;;
    --merge) merge=35; shift ;;
    --merge=*) merge=${1#--merge=}; shift ;;
    -h|--help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *[!0-9]*) targets+=("$1"); shift ;;
    *) seconds=$1; shift ;;
  esac
done
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "fuzz: unknown target $t (${all_targets[*]})" >&2; exit 2; }
done

scripts/install-deps.sh
scripts/install-deps.sh clang-14 libclang-rt-14-dev # libclang-rt-14-dev holds libFuzzer and the sanitizers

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

fuzzer() { "$build/fuzz-bin/fuzz_$1" "${@:2}"; }

run_target() {
  local t=$1
  # Leaks are reported, but for the third-party noise listed in tests/lsan.supp: QSettings keeps
  # every file it opened in a process-wide cache, and the preferences target opens a new one for
  # each input (that target runs slower for the check).
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp:print_suppressions=0"
  mkdir -p "$build/corpus/$t" "$build/crashes/$t"
  nice "$build/fuzz-bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/crashes/$t/" "$build/corpus/$t" "tests/fuzz/corpus/$t" \
    >"$build/fuzz-$t.log" 2>&1
}

# The coverage edges one input reaches: "FILE EDGE..." (a merge of that file alone into nothing).
edges_of() {
  local t=$1 file=$2 scratch
  scratch=$(mktemp -d)
  mkdir "$scratch/in" "$scratch/out"
  cp "$file" "$scratch/in/"
  fuzzer "$t" -merge=1 -use_counters=0 -merge_control_file="$scratch/control" "$scratch/out" "$scratch/in" \
    >/dev/null 2>&1 || true
  echo "$file $(sed -n 's/^COV [0-9]* //p' "$scratch/control")"
  rm -rf "$scratch"
}

# Adds to the tree's corpus at most $merge of the inputs found, greedily: each time the one that
# reaches most edges not yet reached. libFuzzer's merge alone keeps every input with one edge of
# its own, hundreds per target.
merge_target() {
  local t=$1 candidates table before
  mkdir -p "$build/corpus/$t"
  before=$(find "tests/fuzz/corpus/$t" -type f | wc -l)
  candidates=$(mktemp -d)
  table=$(mktemp)
  fuzzer "$t" -merge=1 -use_counters=0 "$candidates" "$build/corpus/$t" >"$build/merge-$t.log" 2>&1
  for f in "tests/fuzz/corpus/$t"/*; do echo "kept $(edges_of "$t" "$f")"; done >"$table"
  for f in "$candidates"/*; do
    [[ -e tests/fuzz/corpus/$t/$(basename "$f") ]] || echo "new $(edges_of "$t" "$f")"
  done >>"$table"
  awk -v budget="$merge" '
    { kind[NR] = $1; file[NR] = $2; count[NR] = NF - 2
      for (i = 3; i <= NF; i++) { has[NR, $i] = 1; all[$i] = 1 }
      if ($1 == "kept") for (i = 3; i <= NF; i++) reached[$i] = 1 }
    END {
      for (picked = 0; picked < budget; picked++) {
        best = 0; gain = 0
        for (r = 1; r <= NR; r++) {
          if (kind[r] != "new" || done[r]) continue
          g = 0
          for (e in all) if ((r, e) in has && !(e in reached)) g++
          if (g > gain) { gain = g; best = r }
        }
        if (!best) break
        done[best] = 1; print file[best]
        for (e in all) if ((best, e) in has) reached[e] = 1
      }
      n = 0; for (e in all) n++; m = 0; for (e in reached) m++
      printf "%d of the %d edges that all its inputs and the new ones reach", m, n > "/dev/stderr"
    }' "$table" 2>"$table.summary" | xargs -r cp -t "tests/fuzz/corpus/$t/"
  echo "fuzz_$t: corpus $before -> $(find "tests/fuzz/corpus/$t" -type f | wc -l) files," \
    "reaching $(cat "$table.summary")"
  rm -rf "$candidates" "$table" "$table.summary"
}

failed=0
if ((seconds > 0)); then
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
fi

if ((merge > 0)); then
  for t in "${targets[@]}"; do merge_target "$t"; done
fi
exit "$failed"
