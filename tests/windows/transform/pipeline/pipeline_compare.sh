#!/usr/bin/env bash
# The stabilizer inside Wine's own Media Foundation pipeline against the
# native engine: a shaky clip made here (make_clip.py, then the ffmpeg
# program into an AVI file), played under Wine by mfpipeline, and the same
# frames through `qmvstab --raw`.
#
#   pipeline_compare.sh WINERUN MFPIPELINE QMVSTAB MAKE_CLIP WORKDIR NAME \
#                       reader|session|reader-native|session-native mjpeg|h264|rgb24 WINDOW FRAMES
#
# reader:  the Source Reader decodes, mfpipeline feeds the stabilizer and
#          writes the frames it fed; qmvstab runs on those frames and its
#          output must equal the stabilizer's byte for byte.
# session: the Media Session plays the clip through the stabilizer into a
#          sample grabber (for MJPEG the topology loader puts Wine's video
#          processor in front of it); mfpipeline compares what the grabber
#          received with qmvstab's output on the clip's decoded frames.
# reader-native, session-native: the same without a video processor: the
#          decoder's own NV12 or I420 into the stabilizer (and, in the
#          session, out to the grabber), against `qmvstab --raw --pix-fmt`
#          on the same decoded planes.
set -euo pipefail
winerun=$1 mfpipeline=$2 qmvstab=$3 make_clip=$4 workdir=$5 name=$6 mode=$7 codec=$8 window=$9 frames=${10}

readonly size=96x72
if [[ ! -x $qmvstab ]]; then
    echo "pipeline_compare.sh: native qmvstab not found at $qmvstab (build it first: make release)" >&2
    exit 1
fi
mkdir -p "$workdir"
base=$workdir/$name
python3 "$make_clip" --size $size --frames $frames --seed 11 --shake 3 -o "$base.picture.bgr"
case $codec in
    mjpeg) encode=(-c:v mjpeg -q:v 3 -pix_fmt yuvj420p) ;;
    h264) encode=(-c:v libx264 -preset veryfast -crf 20 -pix_fmt yuv420p) ;;
    rgb24) encode=(-c:v rawvideo -pix_fmt bgr24) ;;
    *) echo "pipeline_compare.sh: unknown codec $codec" >&2; exit 2 ;;
esac
container=avi
[[ $codec == h264 ]] && container=mp4
ffmpeg -nostdin -v error -y -f rawvideo -pix_fmt bgr24 -s $size -r 25 -i "$base.picture.bgr" "${encode[@]}" "$base.$container"
clip=$base.$container

# The decoder's own frames fed straight into the stabilizer; prints the
# pix-fmt they came in.
native_reader() {
    "$winerun" "$mfpipeline" reader "$clip" "$window" $frames "$base.fed.yuv" "$base.mft.yuv" "$1" | tee "$base.log"
    pixfmt=$(sed -n 's/^pix-fmt: \([a-z0-9]*\).*/\1/p' "$base.log" | tr -d '\r')
    [[ -n $pixfmt ]] || { echo "the reader named no pixel format" >&2; exit 1; }
    "$qmvstab" --raw $size --pix-fmt "$pixfmt" --window "$window" <"$base.fed.yuv" >"$base.engine.yuv"
}

case $mode in
reader)
    "$winerun" "$mfpipeline" reader "$clip" "$window" $frames "$base.fed.bgr" "$base.mft.bgr"
    if [[ $codec == rgb24 ]] && ! cmp "$base.picture.bgr" "$base.fed.bgr"; then
        echo "the Source Reader's frames of the uncompressed clip are not the clip's pictures" >&2
        exit 1
    fi
    "$qmvstab" --raw $size --window "$window" <"$base.fed.bgr" >"$base.engine.bgr"
    if ! cmp "$base.engine.bgr" "$base.mft.bgr"; then
        echo "the stabilizer's frames differ from the native engine's on the same decoded frames" >&2
        exit 1
    fi
    echo "identical: $(stat -c %s "$base.mft.bgr") bytes"
    ;;
session)
    if [[ $codec == rgb24 ]]; then
        ffmpeg -nostdin -v error -y -i "$clip" -f rawvideo -pix_fmt bgr24 "$base.decoded.bgr"
    else
        # The frames the session's decoder and video processor give: those of
        # the same pieces driven by hand.
        "$winerun" "$mfpipeline" reader "$clip" "$window" $frames "$base.decoded.bgr" "$base.reader.bgr"
    fi
    "$qmvstab" --raw $size --window "$window" <"$base.decoded.bgr" >"$base.engine.bgr"
    "$winerun" "$mfpipeline" session "$clip" "$window" "$base.engine.bgr"
    ;;
reader-native)
    native_reader native
    if ! cmp "$base.engine.yuv" "$base.mft.yuv"; then
        echo "the stabilizer's $pixfmt frames differ from the native engine's on the same decoded planes" >&2
        exit 1
    fi
    echo "identical: $(stat -c %s "$base.mft.yuv") bytes of $pixfmt"
    ;;
session-native)
    # The session's decoder gives what the reader's gives: I420, which the
    # topology loader connects to the stabilizer and the grabber as it is.
    native_reader native-i420
    "$winerun" "$mfpipeline" session "$clip" "$window" "$base.engine.yuv" "$pixfmt"
    ;;
*)
    echo "pipeline_compare.sh: unknown mode $mode" >&2
    exit 2
    ;;
esac
