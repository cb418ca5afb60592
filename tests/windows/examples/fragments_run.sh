#!/bin/bash
# Runs fragment_check under Wine with a clip that ffmpeg makes here: a short
# uncompressed BGR AVI, for the Source Reader fragment.
#
#   fragments_run.sh WINERUN FRAGMENT_CHECK WORKDIR
set -euo pipefail
winerun=$1 exe=$2 workdir=$3
mkdir -p "$workdir"
clip=$workdir/fragment-clip.avi
ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=10 -frames:v 12 \
    -c:v rawvideo -pix_fmt bgr24 "$clip"
# Wine's drive Z: is the file system's root.
cd "$(dirname "$exe")"
exec "$winerun" "$exe" "Z:${clip//\//\\}"
