#!/usr/bin/env bash
# The engine pinned to 1, 2 and 4 cores (taskset, as a container's quota, a
# busy host or a small CI machine give it): frames per second of one thread,
# of the default count (0) and of 4 threads, for the rows that the thread
# targets name. Each round runs the three counts back to back, in an order
# that turns from round to round, so that a change of the machine's speed
# (another tenant, the clock) reaches all three alike; the script prints the
# median fps of RUNS rounds (default 3) and the median of the rounds' own
# ratios, which on a shared machine are the figures to trust.
#
#   bench/pinned_bench.sh ENGINE_BENCH [FIRST_CPU]
set -euo pipefail

engine_bench=${1:?usage: pinned_bench.sh ENGINE_BENCH [FIRST_CPU]}
first=${2:-0}
runs=${RUNS:-3}
seconds=${SECONDS_PER_RUN:-1.5}
# Rows of engine_bench: classic defaults, classic rotation q0, precise rotation (1080p).
rows=(0 1 5)
counts=(1 0 4)

# The fps (the column after the tier and the thread count) of one run of a row on `threads` pinned to `cpus`.
fps_of() {
    local cpus=$1 row=$2 threads=$3
    taskset -c "$cpus" "$engine_bench" --seconds "$seconds" --row "$row" --threads "$threads" |
        awk '{for (i = 1; i < NF - 1; ++i) if ($i ~ /^(avx2|sse2|scalar)$/) {print $(i + 2); break}}' | tail -1
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

printf '%-8s %-4s %10s %10s %10s %10s %10s\n' cores row "1 thread" "default" "4 threads" "default/1" "4/1"
for cores in 1 2 4; do
    cpus="$first-$((first + cores - 1))"
    for row in "${rows[@]}"; do
        declare -A fps=()
        ones="" autos="" fours="" autoRatios="" fourRatios=""
        for round in $(seq 0 $((runs - 1))); do
            for k in 0 1 2; do
                threads=${counts[$(((k + round) % 3))]}
                fps[$threads]=$(fps_of "$cpus" "$row" "$threads")
            done
            ones+="${fps[1]}"$'\n' autos+="${fps[0]}"$'\n' fours+="${fps[4]}"$'\n'
            autoRatios+="$(echo "${fps[0]} / ${fps[1]}" | bc -l)"$'\n'
            fourRatios+="$(echo "${fps[4]} / ${fps[1]}" | bc -l)"$'\n'
        done
        printf '%-8s %-4s %10.1f %10.1f %10.1f %9.2fx %9.2fx\n' "$cores" "$row" \
            "$(printf '%s' "$ones" | median)" "$(printf '%s' "$autos" | median)" "$(printf '%s' "$fours" | median)" \
            "$(printf '%s' "$autoRatios" | median)" "$(printf '%s' "$fourRatios" | median)"
    done
done
