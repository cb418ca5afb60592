#!/usr/bin/env bash
# Executions of the engine fuzzer in SECONDS (default 20) from the committed
# seeds alone (a fresh work corpus each time, so that runs compare), and
# executions per second: the fuzzer's throughput, not a search for findings.
#
#   bench/fuzz_speed.sh FUZZ_BUILD_DIR [SECONDS]
set -euo pipefail

build_dir=${1:?usage: fuzz_speed.sh FUZZ_BUILD_DIR [SECONDS]}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build_dir/engine_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=1024 \
    -print_final_stats=1 -artifact_prefix="$work/" "$work" "$here/../fuzz/corpus/engine_fuzzer" >"$work/log" 2>&1
runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log")
awk -v runs="${runs:-0}" -v s="$seconds" 'BEGIN { printf "engine_fuzzer: %d executions in %d s, %.1f a second\n", runs, s, runs / s }'
