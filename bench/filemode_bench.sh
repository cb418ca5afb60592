#!/usr/bin/env bash
# Wall time of stabilizing a 1080p file with qmvstab against a plain transcode
# of the same file with the same encoder settings, on 4 cores and on all:
#
#   bench/filemode_bench.sh QMVSTAB [WORK_DIR]
#
# The clip is the bundled sample scaled to 1920x1080 with a stereo AAC track,
# made once in WORK_DIR (default build/bench/filemode). Each round runs the
# transcode, qmvstab with its defaults and qmvstab --path optimal one after
# the other, so that a change of the machine's load reaches all three; each
# figure is the median of RUNS rounds (default 3), each ratio the median of
# the rounds' own ratios.
set -euo pipefail

qmvstab=${1:?usage: filemode_bench.sh QMVSTAB [WORK_DIR]}
work=${2:-build/bench/filemode}
runs=${RUNS:-3}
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

# Wall time in seconds of running "$@" once.
wall() {
    local start=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
    awk -v us=$((${EPOCHREALTIME/./} - start)) 'BEGIN { printf "%.2f", us / 1e6 }'
}

# The median of the numbers given.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# a / b to two decimals.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

transcode() { "$@" ffmpeg -v error -y -i "$clip" -c:v libx264 -crf 18 -preset medium -c:a copy "$work/transcoded.mp4"; }
stabilize() { "$@" "$qmvstab" "$clip" "$work/stabilized.mp4" --quiet; }
optimal() { "$@" "$qmvstab" "$clip" "$work/optimal.mp4" --quiet --path optimal; }

all_cores="taskset -c 0-$(($(nproc) - 1))"
four_cores="taskset -c 0-3"
[[ $(nproc) -lt 4 ]] && four_cores=$all_cores

echo "medians of $runs rounds; commands:"
echo "  $four_cores ffmpeg -i $clip -c:v libx264 -crf 18 -preset medium -c:a copy OUT"
echo "  $four_cores $qmvstab $clip OUT [--path optimal]"
printf '%-36s %8s %12s %12s\n' "1080p, libx264 crf 18 medium" "wall s" "/ transcode" "/ one pass"
for cores in "4 cores:$four_cores" "all $(nproc) cores:$all_cores"; do
    label=${cores%%:*}
    cpus=${cores#*:}
    base=() one=() two=() oneRatio=() twoRatio=() twoOverOne=()
    for _ in $(seq "$runs"); do
        # shellcheck disable=SC2086  # the taskset command is separate words
        b=$(wall transcode $cpus) && s=$(wall stabilize $cpus) && o=$(wall optimal $cpus) || exit 1
        base+=("$b") one+=("$s") two+=("$o")
        oneRatio+=("$(ratio "$s" "$b")") twoRatio+=("$(ratio "$o" "$b")") twoOverOne+=("$(ratio "$o" "$s")")
    done
    printf '%-36s %8s %12s %12s\n' "plain transcode, $label" "$(median "${base[@]}")" "1.00" ""
    printf '%-36s %8s %12s %12s\n' "qmvstab defaults, $label" "$(median "${one[@]}")" "$(median "${oneRatio[@]}")" "1.00"
    printf '%-36s %8s %12s %12s\n' "qmvstab --path optimal, $label" "$(median "${two[@]}")" \
        "$(median "${twoRatio[@]}")" "$(median "${twoOverOne[@]}")"
done
