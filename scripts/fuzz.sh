#!/usr/bin/env bash
# Runs the libFuzzer targets of tests/fuzz, built by `make build-fuzz` into build/fuzz.
#
#   scripts/fuzz.sh check            every target over its corpus, then 20 s of new input (make test)
#   scripts/fuzz.sh run [target]     FUZZ_SECONDS (default 600) of new input per target; the inputs
#                                    that reach new code are kept in FUZZ_WORK/<target>/corpus
#   scripts/fuzz.sh merge <target>   copies the kept inputs that add coverage into the target's corpus
#   scripts/fuzz.sh list             the targets
#
# FUZZ_JOBS targets run at once (check: 2, run: one per core). FUZZ_WORK defaults to
# ~/.cache/kestrelpoint-fuzz. A failing input is saved beside the log and the command that replays
# it is printed. `check` never writes into the repository: new inputs go to build/fuzz/check.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
bin=${FUZZ_BUILD:-$root/build/fuzz}/tests/fuzz
work=${FUZZ_WORK:-${XDG_CACHE_HOME:-$HOME/.cache}/kestrelpoint-fuzz}
check_seconds=20

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
if [[ -z ${ASAN_SYMBOLIZER_PATH:-} && -x /usr/lib/llvm-14/bin/llvm-symbolizer ]]; then
  export ASAN_SYMBOLIZER_PATH=/usr/lib/llvm-14/bin/llvm-symbolizer
fi

targets() {
  local source
  for source in "$root"/tests/fuzz/*_fuzz.cpp; do
    source=${source##*/}
    echo "${source%_fuzz.cpp}"
  done
}

need_target() {
  if ! targets | grep -x -- "$1" >/dev/null; then
    echo "No fuzz target '$1'; the targets are: $(targets | tr '\n' ' ')" >&2
    exit 2
  fi
  if [[ ! -x $bin/$1_fuzz ]]; then
    echo "$bin/$1_fuzz is not built: run 'make build-fuzz' first" >&2
    exit 2
  fi
}

# one <check|run> <target>: runs one target; prints one line, and the log's end if it failed.
one() {
  local mode=$1 name=$2 seconds dir new
  need_target "$name"
  if [[ $mode == check ]]; then
    seconds=$check_seconds
    dir=$root/build/fuzz/check/$name
    rm -rf "$dir"
    new=$dir/new
  else
    seconds=${FUZZ_SECONDS:-600}
    dir=$work/$name
    new=$dir/corpus
  fi
  mkdir -p "$new"
  local options=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1 -artifact_prefix="$dir/")
  if [[ -f $root/tests/fuzz/$name.dict ]]; then
    options+=(-dict="$root/tests/fuzz/$name.dict")
  fi
  local log=$dir/fuzz.log
  # New inputs go to the first directory; the corpus in the repository is only read.
  if "$bin/${name}_fuzz" "${options[@]}" "$new" "$root/tests/fuzz/corpus/$name" >"$log" 2>&1; then
    local runs seeds
    runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$log")
    seeds=$(find "$root/tests/fuzz/corpus/$name" -type f | wc -l)
    echo "fuzz $name: ${runs:-?} runs in ${seconds} s from $seeds seeds, no failure"
    return 0
  fi
  echo "fuzz $name: FAILED (log: $log)"
  tail -n 60 "$log" | sed "s/^/  $name| /"
  local input
  for input in "$dir"/crash-* "$dir"/leak-* "$dir"/timeout-* "$dir"/oom-*; do
    [[ -e $input ]] && echo "  $name| replay: $bin/${name}_fuzz $input"
  done
  return 1
}

run_all() {
  local mode=$1 jobs=$2
  shift 2
  # xargs runs `jobs` targets at a time and fails when any of them failed.
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash "$0" one "$mode" {}
}

command=${1:-}
case $command in
  check)
    mapfile -t all < <(targets)
    run_all check "${FUZZ_JOBS:-2}" "${all[@]}"
    ;;
  run)
    if [[ -n ${2:-} ]]; then
      selected=("$2")
    else
      mapfile -t selected < <(targets)
    fi
    for name in "${selected[@]}"; do need_target "$name"; done
    echo "Fuzzing ${selected[*]} for ${FUZZ_SECONDS:-600} s each; new inputs are kept in $work"
    run_all run "${FUZZ_JOBS:-$(nproc)}" "${selected[@]}"
    ;;
  merge)
    name=${2:?usage: scripts/fuzz.sh merge <target>}
    need_target "$name"
    [[ -d $work/$name/corpus ]] || { echo "Nothing kept for $name in $work/$name/corpus" >&2; exit 2; }
    "$bin/${name}_fuzz" -merge=1 "$root/tests/fuzz/corpus/$name" "$work/$name/corpus"
    git -C "$root" status --short -- "tests/fuzz/corpus/$name"
    ;;
  one)
    one "$2" "$3"
    ;;
  list)
    targets
    ;;
  *)
    sed -n '2,/^set -euo/p' "$0" | sed '$d' | sed 's/^# \{0,1\}//'
    exit 2
    ;;
esac
