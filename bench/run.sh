#!/usr/bin/env bash
# `make bench`: the decode micro-benchmark, then the throughput runs of the built server.
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/kp_decode_bench" --benchmark_min_time=0.5
if [ -x "$build/bench/kp_signal_bench" ]; then "$build/bench/kp_signal_bench" 200000; fi
python3 "$here/throughput.py" "$build" "${@:2}"
