#!/usr/bin/env python3
"""Deterministic synthetic test clips: packed BGR24 frames, top-down rows.

A smooth random colour texture (value noise of a few octaves, smoothstep
interpolated) is seen by a camera that pans slowly and shakes by a few
pixels and, optionally, a small rotation.  The same size, frame count, seed
and options always give the same bytes.

Frames that share no picture with the frame before them come on request:
a black first frame, a fade in from black over the first N frames, or a cut
to another scene (the same camera, another world picture) at frame F.

    make_clip.py --size 96x72 --frames 8 --seed 3 [--shake 3] [--pan 0.4,0.2]
                 [--rotation 1.5] [--cell 10] [--pattern texture]
                 [--black-start] [--fade-in N] [--cut-at F] -o clip.bgr
"""

import argparse
import math
import random
import sys


class ValueNoise:
    """Smooth random field: random values on a square grid, interpolated
    with a smoothstep; several octaves summed."""

    def __init__(self, rng, width, height, cell, octaves=3):
        self.layers = []
        amp = 1.0
        for _ in range(octaves):
            gw = int(width / cell) + 3
            gh = int(height / cell) + 3
            grid = [[rng.random() for _ in range(gw)] for _ in range(gh)]
            self.layers.append((cell, amp, grid))
            cell = max(2.0, cell / 2.0)
            amp *= 0.5
        self.norm = sum(a for _, a, _ in self.layers)

    def value(self, x, y):
        total = 0.0
        for cell, amp, grid in self.layers:
            gx = x / cell
            gy = y / cell
            ix = int(math.floor(gx))
            iy = int(math.floor(gy))
            fx = gx - ix
            fy = gy - iy
            fx = fx * fx * (3.0 - 2.0 * fx)
            fy = fy * fy * (3.0 - 2.0 * fy)
            r0 = grid[iy]
            r1 = grid[iy + 1]
            top = r0[ix] + (r0[ix + 1] - r0[ix]) * fx
            bot = r1[ix] + (r1[ix + 1] - r1[ix]) * fx
            total += amp * (top + (bot - top) * fy)
        return total / self.norm


PATTERNS = ('texture', 'blocks', 'stripes', 'hstripes', 'diagonal', 'flat')


def render_scene(rng, width, height, cell, pattern='texture'):
    """The world picture as three channel lists of floats 0..255.

    texture:  smooth random 2-D texture;
    blocks:   black or white square cells with hard edges (strong
              gradients: large normal-equation sums);
    stripes:  the texture of one row repeated on every row (no vertical
              gradient: the normal equations lose a row);
    hstripes: the texture of one column repeated on every column (no
              horizontal gradient);
    diagonal: black or white bands along x + y, a function of x + y only
              (all gradients parallel: a singular normal matrix);
    flat:     one colour (no gradient at all)."""
    channels = []
    blocks = bands = None
    for _ in range(3):
        noise = ValueNoise(rng, width + height, height, cell)
        if pattern == 'texture':
            rows = [[255.0 * noise.value(x, y) for x in range(width)]
                    for y in range(height)]
        elif pattern == 'blocks':
            if blocks is None:
                side = max(1, int(cell))
                grid = [[255.0 * rng.randrange(2) for _ in range(width // side + 1)]
                        for _ in range(height // side + 1)]
                blocks = [[grid[y // side][x // side] for x in range(width)]
                          for y in range(height)]
            rows = blocks
        elif pattern == 'stripes':
            line = [255.0 * noise.value(x, 0.0) for x in range(width)]
            rows = [list(line) for _ in range(height)]
        elif pattern == 'hstripes':
            rows = [[255.0 * noise.value(0.0, y)] * width for y in range(height)]
        elif pattern == 'diagonal':
            if bands is None:
                side = max(1, int(cell))
                bits = [255.0 * rng.randrange(2)
                        for _ in range((width + height) // side + 1)]
                line = [bits[k // side] for k in range(width + height)]
                bands = [line[y:y + width] for y in range(height)]
            rows = bands
        elif pattern == 'flat':
            value = 255.0 * rng.random()
            rows = [[value] * width for _ in range(height)]
        else:
            raise ValueError('unknown pattern %r' % pattern)
        channels.append(rows)
    return channels


def camera_path(rng, frames, shake, pan, rotation):
    """Per-frame camera offset (x, y) in pixels and angle in degrees."""
    path = []
    for f in range(frames):
        sx = rng.uniform(-shake, shake) if f else 0.0
        sy = rng.uniform(-shake, shake) if f else 0.0
        a = rng.uniform(-rotation, rotation) if (f and rotation) else 0.0
        path.append((pan[0] * f + sx, pan[1] * f + sy, a))
    return path


def sample(channels, sw, sh, x, y):
    """Bilinear sample of the scene; positions are clamped to the scene."""
    x = min(max(x, 0.0), sw - 1.001)
    y = min(max(y, 0.0), sh - 1.001)
    ix = int(x)
    iy = int(y)
    fx = x - ix
    fy = y - iy
    out = []
    for ch in channels:
        r0 = ch[iy]
        r1 = ch[iy + 1]
        top = r0[ix] + (r0[ix + 1] - r0[ix]) * fx
        bot = r1[ix] + (r1[ix + 1] - r1[ix]) * fx
        out.append(int(top + (bot - top) * fy + 0.5))
    return out


def brightness(f, black_start, fade_in):
    """The frame's brightness as a fraction (numerator, denominator)."""
    if black_start and f == 0:
        return 0, 1
    if f < fade_in:
        return f, fade_in
    return 1, 1


def make_clip(width, height, frames, seed, shake=3.0, pan=(0.4, 0.2),
              rotation=0.0, cell=10.0, pattern='texture', black_start=False,
              fade_in=0, cut_at=0):
    rng = random.Random(seed)
    travel = abs(pan[0]) * frames + abs(pan[1]) * frames
    border = int(shake + travel + 0.02 * max(width, height) * rotation) + 8
    sw = width + 2 * border
    sh = height + 2 * border
    channels = render_scene(rng, sw, sh, cell, pattern)
    path = camera_path(rng, frames, shake, pan, rotation)
    # the scene after the cut, from a generator of its own so that the clip
    # before it is the clip without a cut
    other = (render_scene(random.Random(seed + 7919), sw, sh, cell, pattern)
             if cut_at else None)
    cx = (width - 1) / 2.0
    cy = (height - 1) / 2.0
    data = bytearray()
    for f, (ox, oy, angle) in enumerate(path):
        scene = other if cut_at and f >= cut_at else channels
        num, den = brightness(f, black_start, fade_in)
        th = math.radians(angle)
        c, s = math.cos(th), math.sin(th)
        for y in range(height):
            for x in range(width):
                rx = x - cx
                ry = y - cy
                wx = c * rx - s * ry + cx + border + ox
                wy = s * rx + c * ry + cy + border + oy
                b, g, r = sample(scene, sw, sh, wx, wy)
                data += bytes((b * num // den, g * num // den, r * num // den))
    return bytes(data)


def add_transition_arguments(ap):
    ap.add_argument('--black-start', action='store_true',
                    help='frame 0 black')
    ap.add_argument('--fade-in', type=int, default=0, metavar='N',
                    help='frames 0 .. N-1 fade in from black')
    ap.add_argument('--cut-at', type=int, default=0, metavar='F',
                    help='another scene from frame F on')


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--size', required=True, help='WxH')
    ap.add_argument('--frames', type=int, required=True)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--shake', type=float, default=3.0,
                    help='maximum shake in pixels')
    ap.add_argument('--pan', default='0.4,0.2', help='pan per frame, px')
    ap.add_argument('--rotation', type=float, default=0.0,
                    help='maximum shake rotation in degrees')
    ap.add_argument('--cell', type=float, default=10.0,
                    help='texture grain in pixels')
    ap.add_argument('--pattern', choices=PATTERNS, default='texture')
    add_transition_arguments(ap)
    ap.add_argument('-o', '--output', help='output file (default stdout)')
    a = ap.parse_args(argv)
    w, h = (int(v) for v in a.size.lower().split('x'))
    pan = tuple(float(v) for v in a.pan.split(','))
    clip = make_clip(w, h, a.frames, a.seed, a.shake, pan, a.rotation, a.cell,
                     a.pattern, a.black_start, a.fade_in, a.cut_at)
    if a.output:
        with open(a.output, 'wb') as f:
            f.write(clip)
    else:
        sys.stdout.buffer.write(clip)
    return 0


if __name__ == '__main__':
    sys.exit(main())
