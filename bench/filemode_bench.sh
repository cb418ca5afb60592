#!/usr/bin/env bash
# Wall time of stabilizing a 1080p file with qmvstab against a plain transcode
# of the same file with the same encoder settings, on 4 cores and on all:
#
#   bench/filemode_bench.sh QMVSTAB [WORK_DIR]
#
# The clip is the bundled sample scaled to 1920x1080 with a stereo AAC track,
# made once in WORK_DIR (default build/bench/filemode). Each figure is the best
# of RUNS runs (default 2), since a shared machine only ever adds time.
set -euo pipefail

qmvstab=${1:?usage: filemode_bench.sh QMVSTAB [WORK_DIR]}
work=${2:-build/bench/filemode}
runs=${RUNS:-2}
here=$(cd "$(dirname "$0")" && pwd)
sample=$here/../samples/shaky.mp4
clip=$work/input-1080p.mp4
mkdir -p "$work"

# The tone lasts as long as the sample: -shortest does not end a run whose
# streams come out of a filter graph (FFmpeg 5.1), and an endless tone would
# make an endless file.
if [[ ! -s $clip ]]; then
    seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$sample")
    ffmpeg -v error -y -i "$sample" -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
        -filter_complex "[0:v]scale=1920:1080:flags=bicubic[v];[1:a]aformat=channel_layouts=stereo[a]" \
        -map "[v]" -map "[a]" -c:v libx264 -crf 18 -preset fast -c:a aac -b:a 128k "$clip.tmp.mp4"
    mv "$clip.tmp.mp4" "$clip"
fi

# Best wall time in seconds of running "$@" RUNS times.
best_of() {
    local best=0 start elapsed
    for _ in $(seq "$runs"); do
        start=${EPOCHREALTIME/./}
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
        elapsed=$((${EPOCHREALTIME/./} - start))
        ((best == 0 || elapsed < best)) && best=$elapsed
    done
    printf '%d.%02d' $((best / 1000000)) $((best % 1000000 / 10000))
}

# a / b to two decimals, for two figures printed by best_of.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

transcode() { "$@" ffmpeg -v error -y -i "$clip" -c:v libx264 -crf 18 -preset medium -c:a copy "$work/transcoded.mp4"; }
stabilize() {
    local cpus=$1
    shift
    $cpus "$qmvstab" "$clip" "$work/stabilized.mp4" --quiet "$@"
}

all_cores="taskset -c 0-$(($(nproc) - 1))"
four_cores="taskset -c 0-3"
[[ $(nproc) -lt 4 ]] && four_cores=$all_cores

printf '%-34s %10s %10s %8s\n' "1080p, libx264 crf 18 medium" "wall s" "transcode" "ratio"
for cores in "4 cores:$four_cores" "all $(nproc) cores:$all_cores"; do
    label=${cores%%:*}
    cpus=${cores#*:}
    base=$(best_of transcode $cpus)
    printf '%-34s %10s %10s %8s\n' "plain transcode, $label" "$base" "$base" "1.00"
    for mode in "file-mode defaults:" "precise, auto zoom:--mode precise --zoom auto"; do
        name=${mode%%:*}
        # shellcheck disable=SC2086  # the options are separate words
        if t=$(best_of stabilize "$cpus" ${mode#*:}); then
            printf '%-34s %10s %10s %8s\n' "qmvstab $name, $label" "$t" "$base" "$(ratio "$t" "$base")"
        else
            printf '%-34s %10s\n' "qmvstab $name, $label" "n/a"
        fi
    done
done
