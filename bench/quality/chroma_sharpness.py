#!/usr/bin/python3
"""How much of the chroma's sharpness the precise mode keeps on NV12 planes,
against the luma's and against the same motion rendered in RGB24.

Per clip and interpolation: the clip decoded to NV12 (ffmpeg, BT.601
limited range) goes through `qmvstab --raw --pix-fmt nv12`; the same clip
decoded to BGR24 goes through `qmvstab --raw` and its output is turned into
NV12 by the same conversion. Sharpness is the variance of the Laplacian of
the central region of a plane (the middle half of the width and height, in
each plane's own samples), summed over the frames; kept % = output over
input, for Y and for U and V together. Chroma kept close to luma kept means
the chroma plane is not blurred more than the luma by its own warp.

    chroma_sharpness.py CLIP.mkv [...] [--qmvstab PATH] [--options '...']
"""

import argparse
import shlex
import subprocess

import numpy as np


def video_size(clip):
    out = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                          'stream=width,height', '-of', 'csv=p=0', clip], capture_output=True, text=True, check=True)
    w, h = out.stdout.strip().split(',')[:2]
    return int(w), int(h)


def decode(clip, pix_fmt):
    return subprocess.run(['ffmpeg', '-v', 'fatal', '-i', clip, '-f', 'rawvideo', '-pix_fmt', pix_fmt, '-'],
                          capture_output=True, check=True).stdout


def stabilize(qmvstab, frames, size, pix_fmt, options):
    command = [qmvstab, '--raw', '%dx%d' % size, '--pix-fmt', pix_fmt] + options
    return subprocess.run(command, input=frames, capture_output=True, check=True).stdout


def bgr24_to_nv12(frames, size):
    return subprocess.run(['ffmpeg', '-v', 'fatal', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s', '%dx%d' % size,
                           '-i', '-', '-f', 'rawvideo', '-pix_fmt', 'nv12', '-'],
                          input=frames, capture_output=True, check=True).stdout


def laplacian_variance(plane):
    p = plane.astype(np.float64)
    h, w = p.shape
    centre = p[h // 4 - 1:3 * h // 4 + 1, w // 4 - 1:3 * w // 4 + 1]
    lap = (centre[1:-1, :-2] + centre[1:-1, 2:] + centre[:-2, 1:-1] + centre[2:, 1:-1] - 4 * centre[1:-1, 1:-1])
    return float(np.var(lap))


def sharpness(nv12, size):
    """(luma, chroma) sharpness summed over the frames of NV12 bytes."""
    w, h = size
    frame = w * h * 3 // 2
    luma = chroma = 0.0
    for start in range(0, len(nv12) - frame + 1, frame):
        f = np.frombuffer(nv12, np.uint8, frame, start)
        luma += laplacian_variance(f[:w * h].reshape(h, w))
        uv = f[w * h:].reshape(h // 2, w // 2, 2)
        chroma += laplacian_variance(uv[:, :, 0]) + laplacian_variance(uv[:, :, 1])
    return luma, chroma


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('clip', nargs='+')
    ap.add_argument('--qmvstab', default='build/release/tools/qmvstab/qmvstab')
    ap.add_argument('--options', default='--mode precise --rotation --no-drain',
                    help='qmvstab options besides the interpolation')
    args = ap.parse_args()
    base = shlex.split(args.options)
    print('%-18s %-9s %-6s %8s %10s %8s' % ('clip', 'interp', 'path', 'Y kept%', 'UV kept%', 'UV/Y'))
    for clip in args.clip:
        size = video_size(clip)
        nv12_in = decode(clip, 'nv12')
        bgr_in = decode(clip, 'bgr24')
        luma_in, chroma_in = sharpness(nv12_in, size)
        for interpolation in ('bilinear', 'bicubic'):
            options = base + ['--interpolation', interpolation]
            paths = {'nv12': stabilize(args.qmvstab, nv12_in, size, 'nv12', options),
                     'rgb24': bgr24_to_nv12(stabilize(args.qmvstab, bgr_in, size, 'bgr24', options), size)}
            for path, nv12_out in paths.items():
                # The output lags by half the window: the same number of frames, others' content.
                luma, chroma = sharpness(nv12_out, size)
                frames = len(nv12_out) / (size[0] * size[1] * 1.5)
                scale = (len(nv12_in) / (size[0] * size[1] * 1.5)) / frames if frames else float('nan')
                y_kept, uv_kept = 100 * luma * scale / luma_in, 100 * chroma * scale / chroma_in
                name = clip.rsplit('/', 1)[-1].rsplit('.', 1)[0]
                print('%-18s %-9s %-6s %8.1f %10.1f %8.2f' % (name, interpolation, path, y_kept, uv_kept,
                                                             uv_kept / y_kept), flush=True)


if __name__ == '__main__':
    main()
