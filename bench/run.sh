#!/usr/bin/env bash
# Runs every benchmark built in the given build directory, one after the other.
set -euo pipefail
build="${1:-build/default}"
shopt -s nullglob
for bench in "$build"/bench/kp_*_bench; do
  echo "== $(basename "$bench")"
  "$bench"
done
