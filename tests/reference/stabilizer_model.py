#!/usr/bin/env python3
"""Reference model of the stabilization engine (CStabilizeVideoKernel).

Pure Python 3, standard library only.  Every integer width, shift and
floating-point evaluation order of the engine is reproduced so that the
model's output can be compared byte for byte with the C++ engine:

* 32-bit and 64-bit two's-complement wrap-around is emulated with wrap32 /
  wrap64 where the engine's integer types could overflow;
* Python's >> on ints is an arithmetic shift, like the engine's;
* truncation toward zero uses math.trunc / int(), and C integer division
  (truncating) uses cdiv;
* single-precision products are emulated with struct.pack('f');
* double expressions are evaluated left to right exactly as the engine
  writes them.

The model lives in the package stabmodel/, one module per stage of the
engine; this script provides the command line that mimics `qmvstab` (run
`stabilizer_model.py --help`).
"""

import argparse
import sys

from stabmodel import StabilizeVideoKernel, clamp_margins, normalize_roi
from stabmodel.fixedpoint import row_pad


# ---------------------------------------------------------------------------
# command line mimicking qmvstab
# ---------------------------------------------------------------------------


def _int_list(text, count, name):
    parts = text.split(',')
    if len(parts) != count:
        raise argparse.ArgumentTypeError('%s needs %d comma-separated integers'
                                         % (name, count))
    return [int(p) for p in parts]


def _size(text):
    w, h = text.lower().split('x')
    return int(w), int(h)


def format_motion(rec):
    dx, dy, angle = rec
    return '%d %d %s' % (dx, dy, '%.17g' % angle)


def pack_input_frame(picture, W, H, stride):
    """Top-down packed BGR24 -> bottom-up engine frame with zero pad bytes."""
    frame = bytearray(stride * H)
    for p in range(H):
        m = H - 1 - p
        frame[m * stride:m * stride + 3 * W] = picture[p * 3 * W:(p + 1) * 3 * W]
    return frame


def unpack_output_frame(frame, W, H, stride):
    """Bottom-up engine frame -> top-down packed BGR24."""
    out = bytearray()
    for p in range(H):
        m = H - 1 - p
        out += frame[m * stride:m * stride + 3 * W]
    return bytes(out)


def build_parser():
    ap = argparse.ArgumentParser(
        description='Reference model of qmvstab: stabilizes raw BGR24 frames '
                    'read from stdin and writes the output frames to stdout.')
    ap.add_argument('--raw', type=_size, required=True, metavar='WxH')
    ap.add_argument('--roi', type=lambda t: _int_list(t, 4, '--roi'))
    # qmvstab checks --roi against the frame; --dll-roi is any region,
    # normalized as the DLL's settings do, which is all the model does.
    ap.add_argument('--dll-roi', dest='roi', type=lambda t: _int_list(t, 4, '--dll-roi'))
    ap.add_argument('--rotation', action='store_true')
    ap.add_argument('--quality', type=int, default=2)
    ap.add_argument('--window', type=int, default=32)
    ap.add_argument('--fill', type=lambda t: _int_list(t, 3, '--fill'),
                    default=[0, 0, 0])
    ap.add_argument('--crop', type=lambda t: _int_list(t, 2, '--crop'))
    ap.add_argument('--clipping', type=int, default=0)
    ap.add_argument('--interpolation', type=int, default=1)
    ap.add_argument('--motion-log')
    ap.add_argument('--no-drain', action='store_true')
    return ap


def run(args, stdin, stdout):
    W, H = args.raw
    roi = normalize_roi(args.roi, W, H) if args.roi else (0, 0, W, H)
    mx, my = clamp_margins(args.crop[0], args.crop[1], W, H) if args.crop else (0, 0)
    engine = StabilizeVideoKernel()
    ok = engine.initialize(W, H, roi, 1 if args.rotation else 0, args.quality,
                           args.window, tuple(args.fill), mx, my,
                           args.interpolation, args.clipping)
    if not ok:
        sys.stderr.write('stabilizer_model: engine configuration rejected\n')
        return 2
    stride = 3 * W + row_pad(W)
    in_size = 3 * W * H
    log = []
    number = 0
    while True:
        picture = stdin.read(in_size)
        if len(picture) < in_size:
            break
        number += 1
        frame = pack_input_frame(picture, W, H, stride)
        ok, no_output = engine.process_frame(frame)
        if not ok:
            sys.stderr.write('stabilizer_model: frame %d failed\n' % number)
            return 2
        if no_output is None:
            log.append('%d - pass' % number)
            stdout.write(unpack_output_frame(frame, W, H, stride))
            continue
        line = '%d %s' % (number, format_motion(engine.last_estimate)
                          if engine.last_estimate is not None else '-')
        if not no_output:
            line += ' ' + format_motion(engine.last_correction)
            ow, oh, ostride = engine.output_geometry()
            stdout.write(unpack_output_frame(frame, ow, oh, ostride))
        log.append(line)
    if not args.no_drain:
        frame = bytearray(stride * H)
        while True:
            ok, no_output = engine.drain_frame(frame)
            if not ok or no_output is None or no_output:
                break
            number += 1
            log.append('%d - %s' % (number, format_motion(engine.last_correction)))
            ow, oh, ostride = engine.output_geometry()
            stdout.write(unpack_output_frame(frame, ow, oh, ostride))
    if args.motion_log:
        with open(args.motion_log, 'w') as f:
            for line in log:
                f.write(line + '\n')
    return 0


def main(argv=None):
    args = build_parser().parse_args(argv)
    return run(args, sys.stdin.buffer, sys.stdout.buffer)


if __name__ == '__main__':
    sys.exit(main())
