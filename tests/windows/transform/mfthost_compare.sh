#!/usr/bin/env bash
# Streams one generated clip through the registered transform (mfthost under
# Wine) and through the native engine (qmvstab --raw) with the same options,
# and requires the same exit code and byte-identical output.
#
#   mfthost_compare.sh WINERUN MFTHOST QMVSTAB MAKE_CLIP WORKDIR NAME \
#                      "CLIP ARGS" WxH [OPTIONS...]
set -euo pipefail
winerun=$1 mfthost=$2 qmvstab=$3 make_clip=$4 workdir=$5 name=$6 clip_args=$7 size=$8
shift 8

if [[ ! -x $qmvstab ]]; then
    echo "mfthost_compare.sh: native qmvstab not found at $qmvstab (build it first: make release)" >&2
    exit 1
fi
mkdir -p "$workdir"
clip=$workdir/$name.clip.bgr
# shellcheck disable=SC2086
python3 "$make_clip" --size "$size" $clip_args -o "$clip"

set +e
"$qmvstab" --raw "$size" "$@" <"$clip" >"$workdir/$name.engine.bgr" 2>"$workdir/$name.engine.err"
engine_rc=$?
"$winerun" "$mfthost" --raw "$size" "$@" <"$clip" >"$workdir/$name.mft.bgr" 2>"$workdir/$name.mft.err"
mft_rc=$?
set -e

if [[ $engine_rc -ne $mft_rc ]]; then
    echo "exit codes differ: qmvstab $engine_rc, mfthost $mft_rc" >&2
    cat "$workdir/$name.engine.err" "$workdir/$name.mft.err" >&2
    exit 1
fi
frame_bytes=$(( $(stat -c %s "$workdir/$name.engine.bgr") ))
if ! cmp "$workdir/$name.engine.bgr" "$workdir/$name.mft.bgr"; then
    echo "outputs differ (qmvstab wrote $frame_bytes bytes, mfthost $(stat -c %s "$workdir/$name.mft.bgr"))" >&2
    cat "$workdir/$name.mft.err" >&2
    exit 1
fi
if [[ $frame_bytes -eq 0 && $engine_rc -eq 0 ]]; then
    echo "no output at all: the comparison proves nothing" >&2
    exit 1
fi
echo "identical: $frame_bytes bytes, exit code $engine_rc"
