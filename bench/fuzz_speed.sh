#!/usr/bin/env bash
# The engine fuzzer's executions a second, this tree's against a baseline
# build's (the fuzzer of an older commit, built the same way), both at once,
# each pinned to a core of its own (they swap cores from one repetition to
# the next), RUNS repetitions (default 3), medians:
#   - a fixed corpus: the committed seeds and FIXED_INPUTS (default 400)
#     inputs of 8 ... 1024 bytes from a seeded generator, each executed once
#     (-runs=0 over the directory), wall time less the start-up;
#   - a fresh corpus: FUZZ_BENCH_SECONDS (default 20) of fuzzing from the seeds alone
#     into an empty work corpus (as make test runs it), repetition r with
#     -seed=r for both, executions counted.
# Without a baseline, only this tree's fresh-corpus figure.
#
#   bench/fuzz_speed.sh FUZZ_BUILD_DIR [BASELINE_FUZZ_BUILD_DIR]
#   FUZZ_BENCH_CPUS="12 13" RUNS=3 FUZZ_BENCH_SECONDS=20 FIXED_INPUTS=400
set -euo pipefail

build_dir=${1:?usage: fuzz_speed.sh FUZZ_BUILD_DIR [BASELINE_FUZZ_BUILD_DIR]}
baseline_dir=${2:-}
seconds=${FUZZ_BENCH_SECONDS:-20}
reps=${RUNS:-3}
fixed_inputs=${FIXED_INPUTS:-400}
here=$(cd "$(dirname "$0")" && pwd)
seeds=$here/../fuzz/corpus/engine_fuzzer
read -r -a cpus <<<"${FUZZ_BENCH_CPUS:-$(nproc --all | awk '{print ($1 > 13 ? "12 13" : "0 1")}')}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Inputs of log-uniform length (most short, as a fuzzer's corpus), the same
# bytes on every machine and for both builds.
make_fixed_corpus() {
    mkdir -p "$work/fixed" "$work/empty"
    cp "$seeds"/* "$work/fixed/"
    python3 - "$work/fixed" "$fixed_inputs" <<'EOF'
import math, random, sys
directory, count = sys.argv[1], int(sys.argv[2])
generator = random.Random(20261226)
for i in range(count):
    size = int(math.exp(generator.uniform(math.log(8), math.log(1024))))
    with open(f"{directory}/input-{i:04d}", "wb") as f:
        f.write(bytes(generator.getrandbits(8) for _ in range(size)))
EOF
}

common_flags=(-timeout=20 -rss_limit_mb=2048 -max_len=1024 -print_final_stats=1)

# Seconds of wall time of one run over `corpus`, each input executed once.
run_seconds() {
    local cpu=$1 fuzzer=$2 corpus=$3 log=$4 start end
    start=$(date +%s.%N)
    taskset -c "$cpu" "$fuzzer" -runs=0 "${common_flags[@]}" -artifact_prefix="$work/" "$corpus" >"$log" 2>&1
    end=$(date +%s.%N)
    echo "$end - $start" | bc -l
}

# Seconds for one execution of each input of the fixed corpus: a run over
# it less one over an empty directory (libFuzzer's and the sanitizers'
# start, some 50 ms, a tenth of this tree's run).
fixed_seconds() {
    local cpu=$1 fuzzer=$2 log=$3 whole empty
    empty=$(run_seconds "$cpu" "$fuzzer" "$work/empty" "$log")
    whole=$(run_seconds "$cpu" "$fuzzer" "$work/fixed" "$log")
    echo "$whole - $empty" | bc -l
}

# Executions in FUZZ_BENCH_SECONDS from the seeds into an empty corpus.
fresh_executions() {
    local cpu=$1 fuzzer=$2 seed=$3 log=$4 corpus
    corpus=$(mktemp -d -p "$work")
    taskset -c "$cpu" "$fuzzer" -max_total_time="$seconds" -seed="$seed" "${common_flags[@]}" \
        -artifact_prefix="$work/" "$corpus" "$seeds" >"$log" 2>&1
    sed -n 's/^stat::number_of_executed_units: *//p' "$log"
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }
median_ratio() { paste -d/ "$1" "$2" | bc -l | median; }

if [ -z "$baseline_dir" ]; then
    runs=$(fresh_executions "${cpus[0]}" "$build_dir/engine_fuzzer" 1 "$work/log")
    awk -v runs="${runs:-0}" -v s="$seconds" \
        'BEGIN { printf "engine_fuzzer: %d executions in %d s, %.1f a second\n", runs, s, runs / s }'
    exit 0
fi

make_fixed_corpus
count=$(find "$work/fixed" -type f | wc -l)
echo "engine_fuzzer, this tree ($build_dir) against the baseline ($baseline_dir), cores ${cpus[*]}, both at once"
printf '%-4s %-28s %12s %12s %8s\n' rep measure baseline "this tree" ratio
for rep in $(seq "$reps"); do
    # The two builds swap cores each repetition.
    if [ $((rep % 2)) -eq 1 ]; then old_cpu=${cpus[0]} new_cpu=${cpus[1]}; else old_cpu=${cpus[1]} new_cpu=${cpus[0]}; fi
    fixed_seconds "$old_cpu" "$baseline_dir/engine_fuzzer" "$work/old.log" >"$work/old.s" &
    fixed_seconds "$new_cpu" "$build_dir/engine_fuzzer" "$work/new.log" >"$work/new.s"
    wait
    old=$(cat "$work/old.s") new=$(cat "$work/new.s")
    echo "$old" >>"$work/fixed_old" && echo "$new" >>"$work/fixed_new"
    printf '%-4s %-28s %11.2fs %11.2fs %7.2fx\n' "$rep" "fixed corpus, $count inputs" "$old" "$new" \
        "$(echo "$old / $new" | bc -l)"
    fresh_executions "$old_cpu" "$baseline_dir/engine_fuzzer" "$rep" "$work/old.log" >"$work/old.n" &
    fresh_executions "$new_cpu" "$build_dir/engine_fuzzer" "$rep" "$work/new.log" >"$work/new.n"
    wait
    old=$(cat "$work/old.n") new=$(cat "$work/new.n")
    echo "$old" >>"$work/fresh_old" && echo "$new" >>"$work/fresh_new"
    printf '%-4s %-28s %12d %12d %7.2fx\n' "$rep" "fresh corpus, $seconds s" "$old" "$new" \
        "$(echo "$new / $old" | bc -l)"
done
old=$(median <"$work/fixed_old") new=$(median <"$work/fixed_new")
printf 'median fixed corpus: %.1f against %.1f executions a second, %.2fx; median of the ratios %.2fx\n' \
    "$(echo "$count / $old" | bc -l)" "$(echo "$count / $new" | bc -l)" "$(echo "$old / $new" | bc -l)" \
    "$(median_ratio "$work/fixed_old" "$work/fixed_new")"
old=$(median <"$work/fresh_old") new=$(median <"$work/fresh_new")
printf 'median fresh corpus: %.1f against %.1f executions a second, %.2fx; median of the ratios %.2fx\n' \
    "$(echo "$old / $seconds" | bc -l)" "$(echo "$new / $seconds" | bc -l)" "$(echo "$new / $old" | bc -l)" \
    "$(median_ratio "$work/fresh_new" "$work/fresh_old")"
