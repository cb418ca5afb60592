#!/usr/bin/env bash
# The engine pinned to 1, 2 and 4 cores (taskset, as a container's quota, a
# busy host or a small CI machine give it): frames per second of one thread,
# of the default count (0) and of 4 threads, for the rows that the thread
# targets name, each the median of RUNS runs (default 3), and each ratio
# within one run of this script.
#
#   bench/pinned_bench.sh ENGINE_BENCH [FIRST_CPU]
set -euo pipefail

engine_bench=${1:?usage: pinned_bench.sh ENGINE_BENCH [FIRST_CPU]}
first=${2:-0}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-1.5}
# Rows of engine_bench: classic defaults, classic rotation q0, precise rotation (1080p).
rows=(0 1 5)

# Median fps (the column after the tier and the thread count) of RUNS runs of one row on one thread count pinned to `cpus`.
median_fps() {
    local cpus=$1 row=$2 threads=$3
    for _ in $(seq "$runs"); do
        taskset -c "$cpus" "$engine_bench" --seconds "$seconds" --row "$row" --threads "$threads" |
            awk '{for (i = 1; i < NF - 1; ++i) if ($i ~ /^(avx2|sse2|scalar)$/) {print $(i + 2); break}}' | tail -1
    done | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'
}

printf '%-8s %-4s %10s %10s %10s %10s %10s\n' cores row "1 thread" "default" "4 threads" "default/1" "4/1"
for cores in 1 2 4; do
    cpus="$first-$((first + cores - 1))"
    for row in "${rows[@]}"; do
        one=$(median_fps "$cpus" "$row" 1)
        auto=$(median_fps "$cpus" "$row" 0)
        four=$(median_fps "$cpus" "$row" 4)
        printf '%-8s %-4s %10.1f %10.1f %10.1f %9.2fx %9.2fx\n' "$cores" "$row" "$one" "$auto" "$four" \
            "$(echo "$auto / $one" | bc -l)" "$(echo "$four / $one" | bc -l)"
    done
done
