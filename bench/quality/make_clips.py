#!/usr/bin/python3
"""Writes the steadiness benchmark's clips into a folder: per clip NAME.mkv
(FFV1, lossless BGR) and NAME.path.csv (the true camera path); per effect
clip (effects.py) NAME.mkv and, for a clip of two shots, NAME.shotK.mkv,
each shot alone. A clip whose files are already there from the same
generator and settings is kept.

    make_clips.py OUTDIR [--only NAME]
"""

import argparse
import hashlib
import os
import subprocess
import sys

import numpy as np

import clips
import effects


def write_path(filename, spec, path):
    with open(filename, 'w') as f:
        f.write('# camera path of %s (%dx%d, %d fps): canvas point under the frame centre relative to the\n'
                '# canvas centre (px, x right, y down) and roll (degrees, clockwise on screen)\n'
                % (spec.name, spec.width, spec.height, clips.FPS))
        f.write('frame,x,y,angle_deg\n')
        for n, (x, y, a) in enumerate(path):
            f.write('%d,%.6f,%.6f,%.6f\n' % (n, x, y, a))


def read_path(filename):
    """The camera path written by write_path, as a (frames, 3) array."""
    with open(filename) as f:
        rows = [line.split(',')[1:4] for line in f if line[:1].isdigit()]
    return np.array(rows, dtype=np.float64).reshape(-1, 3)


def encode(filename, spec, frames):
    command = ['ffmpeg', '-v', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s',
               '%dx%d' % (spec.width, spec.height), '-r', str(clips.FPS), '-i', '-', '-c:v', 'ffv1', '-level', '3',
               '-pix_fmt', 'bgr0', filename]
    with subprocess.Popen(command, stdin=subprocess.PIPE) as ffmpeg:
        for frame in frames:
            ffmpeg.stdin.write(frame.tobytes())
        ffmpeg.stdin.close()
        if ffmpeg.wait() != 0:
            raise SystemExit('make_clips: ffmpeg failed on %s' % filename)


def make_clip(outdir, spec):
    video = os.path.join(outdir, spec.name + '.mkv')
    truth = os.path.join(outdir, spec.name + '.path.csv')
    stamp = os.path.join(outdir, spec.name + '.key')
    with open(__file__, 'rb') as f:
        # The encoding here and the rendering in clips.py.
        key = clips.spec_key(spec) + hashlib.sha256(f.read()).hexdigest()[:16]
    if all(os.path.exists(f) for f in (video, truth, stamp)):
        with open(stamp) as f:
            if f.read().strip() == key:
                return False
    path = clips.camera_path(spec)
    encode(video + '.part.mkv', spec, clips.render_frames(spec, path))
    os.replace(video + '.part.mkv', video)
    write_path(truth, spec, path)
    with open(stamp, 'w') as f:
        f.write(key + '\n')
    return True


def make_effect_clip(outdir, spec):
    names = [os.path.join(outdir, spec.name + '.mkv')]
    ranges = effects.shots(spec)
    if len(ranges) > 1:
        names += [os.path.join(outdir, '%s.shot%d.mkv' % (spec.name, k)) for k in range(len(ranges))]
    stamp = os.path.join(outdir, spec.name + '.key')
    with open(__file__, 'rb') as f:
        key = effects.spec_key(spec) + hashlib.sha256(f.read()).hexdigest()[:16]
    if all(os.path.exists(f) for f in names + [stamp]):
        with open(stamp) as f:
            if f.read().strip() == key:
                return False
    encode(names[0] + '.part.mkv', spec, effects.render_frames(spec))
    os.replace(names[0] + '.part.mkv', names[0])
    if len(ranges) > 1:
        for name, (first, end) in zip(names[1:], ranges):
            encode(name + '.part.mkv', spec, effects.render_frames(spec, first, end))
            os.replace(name + '.part.mkv', name)
    with open(stamp, 'w') as f:
        f.write(key + '\n')
    return True


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('outdir')
    ap.add_argument('--only', help='make only the clips whose name contains this text')
    args = ap.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    for spec in clips.CLIPS:
        if args.only and args.only not in spec.name:
            continue
        made = make_clip(args.outdir, spec)
        print('%s %s (%dx%d, %d frames)' % ('wrote' if made else 'kept', spec.name, spec.width, spec.height,
                                            spec.frames), file=sys.stderr)
    for spec in effects.EFFECTS:
        if args.only and args.only not in spec.name:
            continue
        made = make_effect_clip(args.outdir, spec)
        print('%s %s (%dx%d, %d frames)' % ('wrote' if made else 'kept', spec.name, spec.width, spec.height,
                                            spec.frames), file=sys.stderr)


if __name__ == '__main__':
    main()
