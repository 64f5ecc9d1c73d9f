#!/usr/bin/env bash
# `make bench`: the micro-benchmarks, the maintenance, console and forwarding queue benchmarks,
# then the throughput runs of the built server (forwarding into a private rsyslogd among them).
set -euo pipefail
build=${1:-build/default}
here=$(cd "$(dirname "$0")" && pwd)
"$build/bench/kp_decode_bench" --benchmark_min_time=0.5
"$build/bench/kp_filter_bench"
if [ -x "$build/bench/kp_signal_bench" ]; then "$build/bench/kp_signal_bench" 200000; fi
"$build/bench/kp_maintenance_bench"
"$build/bench/kp_removal_memory_bench"
if [ -x "$build/bench/kp_store_torture_bench" ]; then "$build/bench/kp_store_torture_bench" 12 20000 20000 20000 5; fi
if [ -x "$build/bench/console_store_bench" ]; then QT_QPA_PLATFORM=offscreen "$build/bench/console_store_bench"; fi
if [ -x "$build/bench/console_events_bench" ]; then QT_QPA_PLATFORM=offscreen "$build/bench/console_events_bench"; fi
"$build/bench/kp_forward_queue_bench"
python3 "$here/throughput.py" "$build" "${@:2}"
