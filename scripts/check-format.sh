#!/usr/bin/env bash
# Checks every C++ file against .clang-format without changing it; lists the files that differ.
# Fix them with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format >/dev/null || { echo "check-format: clang-format is not installed" >&2; exit 1; }
clang-format --dump-config >/dev/null # stops here if .clang-format itself is broken

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src sim tests bench tools \( -name '*.cpp' -o -name '*.h' \) -type f 2>/dev/null | sort)
fi
if ((${#files[@]} == 0)); then
  echo "check-format: no C++ files found" >&2
  exit 1
fi

offending=()
for f in "${files[@]}"; do
  [[ -f $f ]] || continue # tracked but deleted in the working tree
  clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || offending+=("$f")
done
if ((${#offending[@]})); then
  echo "Not formatted as .clang-format says (${#offending[@]} of ${#files[@]} files):"
  printf '  %s\n' "${offending[@]}"
  exit 1
fi
echo "Format: ${#files[@]} C++ files match .clang-format."
