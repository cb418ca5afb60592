#!/usr/bin/env bash
# The engine pinned to 1, 2 and 4 cores (taskset, as a container's quota, a
# busy host or a small CI machine give it): frames per second of one thread,
# of the default count (0) and of 4 threads, for the rows that the thread
# targets name. One process per row and core set films the clip once and
# runs RUNS rounds (default 3) of the three counts back to back, each round
# starting with the next count (engine_bench --rounds), so that a change of
# the machine's speed (another tenant, the clock) reaches all three alike;
# it prints the median fps of the rounds and the median of the rounds' own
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

printf '%-8s %-4s %10s %10s %10s %10s %10s\n' cores row "1 thread" "default" "4 threads" "default/1" "4/1"
for cores in 1 2 4; do
    cpus="$first-$((first + cores - 1))"
    for row in "${rows[@]}"; do
        # "median of R rounds: NAME threads T: F fps, Xx threads 1" for T = 1, 0, 4.
        summary=$(taskset -c "$cpus" "$engine_bench" --seconds "$seconds" --row "$row" --threads 1,0,4 \
            --rounds "$runs" | grep '^median of')
        field() { awk -v t="$1" -v f="$2" '{for (i = 1; i < NF; ++i) if ($i == "threads" && $(i + 1) == t ":") {
            print (f == "fps" ? $(i + 2) : substr($(i + 4), 1, length($(i + 4)) - 1)); exit}}' <<<"$summary"; }
        printf '%-8s %-4s %10.1f %10.1f %10.1f %9.2fx %9.2fx\n' "$cores" "$row" "$(field 1 fps)" "$(field 0 fps)" \
            "$(field 4 fps)" "$(field 0 ratio)" "$(field 4 ratio)"
    done
done
