#!/usr/bin/env bash
# Runs every fuzz target of BUILD_DIR for SECONDS each, starting from the
# committed seeds, and prints one line per target: executions and findings.
# Exits non-zero when a target finds a crash, a sanitizer report or a broken
# check; the input that did it is left in BUILD_DIR/artifacts.
#   usage: fuzz/run.sh BUILD_DIR SECONDS
set -u
build_dir=$1
seconds=$2
fuzz_dir=$(cd "$(dirname "$0")" && pwd)
targets=(engine_fuzzer engineconfig_fuzzer rawoptions_fuzzer)
mkdir -p "$build_dir/artifacts"
summary=()
failed=0
for target in "${targets[@]}"; do
    work_corpus=$build_dir/corpus/$target
    log=$build_dir/$target.log
    mkdir -p "$work_corpus"
    dict=()
    [ -f "$fuzz_dir/$target.dict" ] && dict=(-dict="$fuzz_dir/$target.dict")
    # -max_len allows the engine's longest operation sequences; -timeout
    # catches a hang, -rss_limit_mb a leak that grows.
    "$build_dir/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=1024 \
        -print_final_stats=1 -artifact_prefix="$build_dir/artifacts/$target-" "${dict[@]}" \
        "$work_corpus" "$fuzz_dir/corpus/$target" >"$log" 2>&1
    status=$?
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ $status -eq 0 ]; then
        summary+=("$target: ${runs:-0} executions in ${seconds} s, no findings")
    else
        failed=1
        summary+=("$target: FAILED (exit $status) after ${runs:-?} executions, see $log")
        grep -m1 -E 'ERROR|fuzzer:|SUMMARY' "$log" >&2
    fi
done
printf '%s\n' "${summary[@]}"
exit $failed
