#!/usr/bin/env bash
# clang-tidy (the checks of .clang-tidy) over the C++ sources of common/ and server/, with the
# compile commands of the default build. Prints each finding once and fails when there is one.
#   scripts/lint.sh [file...]    only these files
# BUILD_DIR (default build/default) must hold compile_commands.json: `cmake --preset default`.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build/default}
jobs=${JOBS:-$(nproc)}
tidy=$(command -v clang-tidy-14 || command -v clang-tidy || true)
if [ -z "$tidy" ]; then
  echo "clang-tidy-14 is not installed (run: make deps)" >&2
  exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
  echo "$build/compile_commands.json is missing (run: cmake --preset default)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'common/*.cpp' 'server/*.cpp')
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# A finding in a header shows once for every file that includes it; each is listed once.
status=0
printf '%s\n' "${files[@]}" |
  xargs -P "$jobs" -I{} sh -c '"$0" -p "$1" --quiet "$2" 2>/dev/null || echo "clang-tidy failed on $2: error: [clang-tidy]"' \
    "$tidy" "$build" {} >"$log" || status=$?
findings=$(grep -E '^[^ ].*: (warning|error): .*\[[a-zA-Z0-9.,-]+\]$' "$log" | sort -u || true)
count=$(printf '%s' "$findings" | grep -c . || true)
if [ "$count" -ne 0 ]; then
  printf '%s\n' "$findings"
  echo "clang-tidy: $count findings in ${#files[@]} files" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "clang-tidy could not run (status $status)" >&2
  exit 1
fi
echo "clang-tidy: no findings in ${#files[@]} files"
