#!/usr/bin/env python3
"""Cross-check of the qmvstab tool against the Python reference model.

    crosscheck.py QMVSTAB --name CASE --size WxH --frames N [--seed S]
                  [--shake PX] [--pan PX,PY] [--clip-rotation DEG] [--cell PX]
                  [--pattern texture|blocks|stripes|hstripes|diagonal|flat]
                  [--black-start] [--fade-in N] [--cut-at F]
                  [-- qmvstab options ...]

Generates a synthetic clip (make_clip.py), runs the tool and the reference
model (stabilizer_model.py) with the same options, and compares every output
byte and every motion-log line.  Prints one PASS line and exits 0 when they
agree; otherwise prints the first differing motion-log lines and the first
differing frame / pixel and exits 1.  Exits 2 when a run fails.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import make_clip  # noqa: E402
import stabilizer_model  # noqa: E402


def split_argv(argv):
    if '--' in argv:
        i = argv.index('--')
        return argv[:i], argv[i + 1:]
    return argv, []


def output_geometry(width, height, tool_options):
    """Width, height of the frames the run writes (crop makes them smaller)."""
    args = stabilizer_model.build_parser().parse_args(
        ['--raw', '%dx%d' % (width, height)] + tool_options)
    roi = (stabilizer_model.normalize_roi(args.roi, width, height)
           if args.roi else (0, 0, width, height))
    mx, my = (stabilizer_model.clamp_margins(args.crop[0], args.crop[1],
                                             width, height)
              if args.crop else (0, 0))
    engine = stabilizer_model.StabilizeVideoKernel()
    if not engine.initialize(width, height, roi, 1 if args.rotation else 0,
                             args.quality, args.window, tuple(args.fill), mx,
                             my, args.interpolation, args.clipping):
        return width, height
    if engine.pass_through:
        return width, height
    w, h, _ = engine.output_geometry()
    return w, h


def run(cmd, stdin_path, stdout_path, label):
    with open(stdin_path, 'rb') as fin, open(stdout_path, 'wb') as fout:
        start = time.time()
        proc = subprocess.run(cmd, stdin=fin, stdout=fout,
                              stderr=subprocess.PIPE)
        elapsed = time.time() - start
    if proc.returncode != 0:
        sys.stdout.write('ERROR: %s exited with %d\n  command: %s\n%s\n'
                         % (label, proc.returncode, ' '.join(cmd),
                            proc.stderr.decode(errors='replace')))
        return None
    return elapsed


def read_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read().splitlines()


def compare_logs(tool_lines, model_lines, context=3):
    """Returns a list of report lines; empty when the logs agree."""
    if tool_lines is None:
        return ['motion log: the tool wrote no motion log']
    report = []
    n = max(len(tool_lines), len(model_lines))
    for i in range(n):
        a = tool_lines[i] if i < len(tool_lines) else '<missing>'
        b = model_lines[i] if i < len(model_lines) else '<missing>'
        if a != b:
            report.append('motion log differs first at line %d:' % (i + 1))
            for k in range(max(0, i - context), min(n, i + context + 1)):
                a = tool_lines[k] if k < len(tool_lines) else '<missing>'
                b = model_lines[k] if k < len(model_lines) else '<missing>'
                mark = '*' if a != b else ' '
                report.append('  %s line %d  tool : %s' % (mark, k + 1, a))
                report.append('  %s line %d  model: %s' % (mark, k + 1, b))
            diff = sum(1 for k in range(n)
                       if (tool_lines[k] if k < len(tool_lines) else None) !=
                       (model_lines[k] if k < len(model_lines) else None))
            report.append('  %d of %d lines differ' % (diff, n))
            break
    return report


def compare_frames(tool_bytes, model_bytes, width, height):
    """Returns a list of report lines; empty when the outputs agree."""
    report = []
    fsize = 3 * width * height
    if len(tool_bytes) != len(model_bytes):
        report.append('output size differs: tool %d bytes (%s frames of '
                      '%dx%d), model %d bytes (%s frames)'
                      % (len(tool_bytes), len(tool_bytes) / fsize, width,
                         height, len(model_bytes), len(model_bytes) / fsize))
    n = min(len(tool_bytes), len(model_bytes))
    first = None
    for i in range(0, n, 65536):
        if tool_bytes[i:i + 65536] != model_bytes[i:i + 65536]:
            for k in range(i, min(n, i + 65536)):
                if tool_bytes[k] != model_bytes[k]:
                    first = k
                    break
            break
    if first is not None:
        frame, rest = divmod(first, fsize)
        y, rest = divmod(rest, 3 * width)
        x, ch = divmod(rest, 3)
        o = frame * fsize + y * 3 * width + 3 * x
        report.append('output differs first in output frame %d (0-based) at '
                      'pixel x=%d y=%d (top-down), channel %s:'
                      % (frame, x, y, 'BGR'[ch]))
        report.append('  tool  BGR = %s' % list(tool_bytes[o:o + 3]))
        report.append('  model BGR = %s' % list(model_bytes[o:o + 3]))
        count = 0
        frames = set()
        for k in range(first, n):
            if tool_bytes[k] != model_bytes[k]:
                count += 1
                frames.add(k // fsize)
        report.append('  %d differing bytes in %d frame(s): %s'
                      % (count, len(frames), sorted(frames)[:20]))
    return report


def main(argv=None):
    own, tool_options = split_argv(sys.argv[1:] if argv is None else argv)
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('qmvstab', help='path of the qmvstab binary')
    ap.add_argument('--name', default='case')
    ap.add_argument('--size', required=True, help='WxH')
    ap.add_argument('--frames', type=int, required=True)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--shake', type=float, default=3.0)
    ap.add_argument('--pan', default='0.4,0.2')
    ap.add_argument('--clip-rotation', type=float, default=0.0)
    ap.add_argument('--cell', type=float, default=10.0,
                    help='texture grain of the clip in pixels')
    ap.add_argument('--pattern', choices=make_clip.PATTERNS, default='texture')
    make_clip.add_transition_arguments(ap)
    ap.add_argument('--keep', help='directory to keep the clip, outputs and logs in')
    a = ap.parse_args(own)
    width, height = (int(v) for v in a.size.lower().split('x'))
    pan = tuple(float(v) for v in a.pan.split(','))

    workdir = a.keep or tempfile.mkdtemp(prefix='qmvstab-ref-')
    os.makedirs(workdir, exist_ok=True)
    clip_path = os.path.join(workdir, 'clip.bgr')
    with open(clip_path, 'wb') as f:
        f.write(make_clip.make_clip(width, height, a.frames, a.seed, a.shake,
                                    pan, a.clip_rotation, a.cell,
                                    a.pattern, a.black_start, a.fade_in,
                                    a.cut_at))

    common = ['--raw', '%dx%d' % (width, height)] + tool_options
    tool_out = os.path.join(workdir, 'tool.bgr')
    tool_log = os.path.join(workdir, 'tool.log')
    model_out = os.path.join(workdir, 'model.bgr')
    model_log = os.path.join(workdir, 'model.log')
    if os.path.exists(tool_log):
        os.remove(tool_log)

    t_tool = run([a.qmvstab] + common + ['--motion-log', tool_log],
                 clip_path, tool_out, 'qmvstab')
    t_model = run([sys.executable, os.path.join(HERE, 'stabilizer_model.py')]
                  + common + ['--motion-log', model_log],
                  clip_path, model_out, 'reference model')
    if t_tool is None or t_model is None:
        return 2

    ow, oh = output_geometry(width, height, tool_options)
    with open(tool_out, 'rb') as f:
        tool_bytes = f.read()
    with open(model_out, 'rb') as f:
        model_bytes = f.read()
    tool_lines = read_lines(tool_log)
    model_lines = read_lines(model_log)

    report = compare_logs(tool_lines, model_lines)
    report += compare_frames(tool_bytes, model_bytes, ow, oh)
    options = ' '.join(tool_options) or '(defaults)'
    if report:
        print('FAIL %s: %dx%d, %d frames, seed %d, options %s'
              % (a.name, width, height, a.frames, a.seed, options))
        for line in report:
            print(line)
        print('files in %s' % workdir)
        return 1
    print('PASS %s: %dx%d, %d frames, %d output frames of %dx%d, %d log lines '
          'identical; options %s (tool %.2fs, model %.2fs)'
          % (a.name, width, height, a.frames, len(model_bytes) // (3 * ow * oh),
             ow, oh, len(model_lines), options, t_tool, t_model))
    if not a.keep:
        for p in (clip_path, tool_out, tool_log, model_out, model_log):
            if os.path.exists(p):
                os.remove(p)
        os.rmdir(workdir)
    return 0


if __name__ == '__main__':
    sys.exit(main())
