#!/usr/bin/env bash
# Runs examples/stabilize_file under Wine on a clip that ffmpeg encodes at
# test time, and checks it against the native engine:
#   - the frames it decoded (Source Reader: in the decoder's own format where
#     the transform takes it, which must be the case for every codec here,
#     else RGB24 from the video processor) against ffmpeg's decoding of the
#     same file into that format: identical for an uncompressed clip, close
#     for a lossy one (so rows and planes are the right way up);
#   - its stabilized frames against `qmvstab --raw --pix-fmt` of that format
#     on those decoded frames: byte for byte.
# With ENCODE "sinkwriter" the output goes through the Sink Writer into an
# uncompressed AVI instead, which ffmpeg decodes for the same comparison; the
# test is skipped (exit 77) when the platform cannot create a Sink Writer.
#
#   stabilize_file_compare.sh WINERUN EXE QMVSTAB MAKE_CLIP WORKDIR NAME \
#       "CLIP ARGS" WxH CODEC OUTPUT [OPTIONS...]
#   CODEC: rawvideo | mjpeg | h264 (how ffmpeg encodes the input clip)
#   OUTPUT: raw | sinkwriter | dll (raw frames, the transform from its DLL)
set -euo pipefail
winerun=$1 exe=$2 qmvstab=$3 make_clip=$4 workdir=$5 name=$6 clip_args=$7 size=$8 codec=$9 output=${10}
shift 10
dll=$(dirname "$exe")/QMFVStabilize.dll

if [[ ! -x $qmvstab ]]; then
    echo "native qmvstab not found at $qmvstab (build it first: make release)" >&2
    exit 1
fi
mkdir -p "$workdir/$name"
cd "$workdir/$name"
rm -f ./*.bgr ./*.raw ./*.avi ./*.mp4

# shellcheck disable=SC2086
python3 "$make_clip" --size "$size" $clip_args -o clip.bgr
case $codec in
    rawvideo) input=clip.avi; encode=(-c:v rawvideo -pix_fmt bgr24) ;;
    mjpeg) input=clip.avi; encode=(-c:v mjpeg -q:v 2 -pix_fmt yuvj420p) ;;
    h264) input=clip.mp4; encode=(-c:v libx264 -preset fast -crf 12 -pix_fmt yuv420p) ;;
    *) echo "unknown codec $codec" >&2; exit 1 ;;
esac
ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt bgr24 -s "$size" -framerate 30 -i clip.bgr \
    "${encode[@]}" "$input"

run=("$winerun" "$exe" --defaults "$@" --decoded decoded.raw)
case $output in
    raw) run+=(--raw "$input" stabilized.raw) ;;
    dll) run+=(--dll "$dll" --raw "$input" stabilized.raw) ;;
    sinkwriter) run+=(--codec rgb24 "$input" stabilized.avi) ;;
esac
set +e
"${run[@]}" 2>stabilize_file.err
rc=$?
set -e
cat stabilize_file.err >&2
if [[ $rc -ne 0 ]]; then
    if [[ $output == sinkwriter ]] && grep -q 'MFCreateSinkWriterFromURL failed' stabilize_file.err; then
        echo "skipped: this platform cannot create a Sink Writer for an AVI file" >&2
        exit 77
    fi
    echo "stabilize_file failed with exit code $rc" >&2
    exit 1
fi

# The format the frames reached the transform in, as the program reports it.
if grep -q 'converted to RGB24' stabilize_file.err; then
    fed=RGB24
else
    fed=$(sed -n 's/.*decoded [0-9]*x[0-9]* \([A-Z0-9]*\), fed to the transform as it is.*/\1/p' stabilize_file.err)
fi
case $fed in
    RGB24) pixfmt=bgr24 ;;
    RGB32) pixfmt=bgra ;;
    NV12) pixfmt=nv12 ;;
    I420 | IYUV) pixfmt=i420 ;;
    YUY2) pixfmt=yuyv422 ;;
    *) echo "stabilize_file named no format it fed the transform (got '$fed')" >&2; exit 1 ;;
esac
# A converter only where the transform refuses the decoder's format: here
# only the odd sizes of a subsampled one.
width=${size%x*} height=${size#*x}
if [[ $codec != rawvideo && $pixfmt == bgr24 ]] && (( width % 2 == 0 && height % 2 == 0 )); then
    echo "the decoder's $(sed -n 's/.*decoded [0-9]*x[0-9]* \([A-Z0-9]*\),.*/\1/p' stabilize_file.err)" \
         "went through a converter: the transform takes it as it is" >&2
    exit 1
fi
# ffmpeg's name of the same layout; MJPEG's planes are full range (yuvj420p),
# decoded without a range conversion.
ffmpeg_pixfmt=$pixfmt
[[ $pixfmt == i420 ]] && ffmpeg_pixfmt=yuv420p
[[ $pixfmt == i420 && $codec == mjpeg ]] && ffmpeg_pixfmt=yuvj420p
ffmpeg -nostdin -loglevel error -y -i "$input" -f rawvideo -pix_fmt "$ffmpeg_pixfmt" ffmpeg-decoded.raw
if [[ $output == sinkwriter ]]; then
    ffmpeg -nostdin -loglevel error -y -i stabilized.avi -f rawvideo -pix_fmt "$ffmpeg_pixfmt" stabilized.raw
fi

# Mean absolute difference per byte between the two decodings; an image
# upside down or in the wrong colour order is far above the limit.
python3 - "$codec" <<'PY'
import sys
ours = open('decoded.raw', 'rb').read()
ffmpeg = open('ffmpeg-decoded.raw', 'rb').read()
if len(ours) != len(ffmpeg):
    sys.exit(f'decoded {len(ours)} bytes, ffmpeg {len(ffmpeg)}')
mean = sum(abs(a - b) for a, b in zip(ours, ffmpeg)) / len(ours)
limit = 0 if sys.argv[1] == 'rawvideo' else 8
print(f'decoded frames: mean difference {mean:.2f} from ffmpeg\'s (limit {limit})')
if mean > limit:
    sys.exit('the decoded frames are not the clip\'s')
PY

"$qmvstab" --raw "$size" --pix-fmt "$pixfmt" "$@" <decoded.raw >engine.raw
if ! cmp engine.raw stabilized.raw; then
    echo "stabilized $pixfmt frames differ from qmvstab's (engine $(stat -c %s engine.raw) bytes," \
         "stabilize_file $(stat -c %s stabilized.raw))" >&2
    exit 1
fi
if [[ ! -s engine.raw ]]; then
    echo "no output at all: the comparison proves nothing" >&2
    exit 1
fi
echo "identical to the native engine: $(stat -c %s engine.raw) bytes of $pixfmt"
