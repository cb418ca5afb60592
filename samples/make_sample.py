#!/usr/bin/env python3
"""Films samples/shaky.mp4: a slow pan across a still photograph with
hand-held shake (translation and a little rotation), as a camera held by
hand would record it.

The shake is pseudo-random from a fixed seed, so the clip is the same on
every run. Needs ffmpeg and the photograph from Debian's mate-backgrounds
package (make deps installs both).

    samples/make_sample.py [--photo PATH] [--output PATH]
"""

import argparse
import os
import random
import subprocess
import sys
import tempfile

PHOTO = '/usr/share/backgrounds/mate/nature/Dune.jpg'
SEED = 20240611

FPS = 30
SECONDS = 8
FRAME_W, FRAME_H = 640, 360
# The photograph is scaled to this size first; the frame moves inside it.
CANVAS_W, CANVAS_H = 1200, 750
PAN_START_X, PAN_END_X = 120, 440  # pixels of the canvas: a slow pan to the right
PAN_Y = 110
SHAKE_PX = 9.0                     # typical size of the hand-held offsets
SHAKE_DEG = 0.5                    # typical size of the rotation jitter
SMOOTHING = 0.55                   # low pass on the noise: hands shake at a few Hz


def smoothed_noise(rng, count, scale):
    """A low-passed random walk around 0 with typical magnitude `scale`."""
    values, level, velocity = [], 0.0, 0.0
    for _ in range(count):
        # A damped spring driven by random kicks: jittery but not white noise.
        velocity = SMOOTHING * velocity + rng.gauss(0.0, 1.0) - 0.35 * level
        level += velocity * 0.5
        values.append(level)
    peak = max(1e-9, sum(v * v for v in values) / count) ** 0.5
    return [v * scale / peak for v in values]


def shake_track():
    """Per frame: crop x, crop y (integers) and rotation angle in radians."""
    rng = random.Random(SEED)
    frames = FPS * SECONDS
    jitter_x = smoothed_noise(rng, frames, SHAKE_PX)
    jitter_y = smoothed_noise(rng, frames, SHAKE_PX)
    jitter_a = smoothed_noise(rng, frames, SHAKE_DEG)
    track = []
    for n in range(frames):
        pan = PAN_START_X + (PAN_END_X - PAN_START_X) * n / (frames - 1)
        x = round(pan + jitter_x[n])
        y = round(PAN_Y + jitter_y[n])
        track.append((x, y, jitter_a[n] * 3.141592653589793 / 180.0))
    return track


def write_commands(path, track):
    """An ffmpeg sendcmd script that moves the crop and rotation per frame."""
    with open(path, 'w') as f:
        for n, (x, y, angle) in enumerate(track):
            f.write('%.6f crop x %d, crop y %d, rotate a %.6f;\n' % (n / FPS, x, y, angle))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--photo', default=PHOTO)
    ap.add_argument('--output', default=os.path.join(os.path.dirname(os.path.abspath(__file__)), 'shaky.mp4'))
    args = ap.parse_args()
    if not os.path.exists(args.photo):
        sys.exit('make_sample.py: %s not found (make deps installs mate-backgrounds)' % args.photo)

    track = shake_track()
    x0, y0, a0 = track[0]
    with tempfile.TemporaryDirectory() as tmp:
        commands = os.path.join(tmp, 'shake.cmd')
        write_commands(commands, track)
        graph = ('scale=%d:%d:flags=lanczos,sendcmd=f=%s,rotate=a=%.6f:c=black,crop=%d:%d:%d:%d:exact=1'
                 % (CANVAS_W, CANVAS_H, commands, a0, FRAME_W, FRAME_H, x0, y0))
        subprocess.run(['ffmpeg', '-v', 'error', '-y', '-loop', '1', '-framerate', str(FPS), '-i', args.photo,
                        '-frames:v', str(len(track)), '-vf', graph, '-c:v', 'libx264', '-preset', 'slow',
                        '-crf', '24', '-pix_fmt', 'yuv420p', '-movflags', '+faststart', args.output], check=True)
    print('wrote %s (%d frames, %dx%d, %d fps)' % (args.output, len(track), FRAME_W, FRAME_H, FPS))


if __name__ == '__main__':
    main()
