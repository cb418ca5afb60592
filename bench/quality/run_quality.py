#!/usr/bin/python3
"""Runs qmvstab on the steadiness clips in several configurations and prints
one table: per clip the input's own figures, then one row per configuration.

    run_quality.py [CLIP.mkv ...] [--qmvstab PATH] [--clips DIR] [--work DIR] [--only TEXT]
                   [--config 'LABEL=raw|file OPTIONS'] [--json FILE]

Configurations run with the uncovered border filled magenta (counted as
border pixels); the file mode writes lossless video so that the encoder
leaves the metric alone (H.264 RGB at CRF 0: the output decodes to exactly
the frames qmvstab --raw writes for the same options). A configuration
qmvstab refuses (exit 2, options it does not know) prints n/a.

Columns: jitter px and angle deg (steadiness.py defines them), reduction =
the input's jitter / the output's, sharpness % = the output's over the
classic engine's defaults (whole-pixel shifts) on the same clip, warp % the
same over the classic rotation output (its bilinear warp), pan kept % = span of
the output's path trend over the input's (x / y), border = uncovered pixels
summed over the frames / frames with any, zoom % = the largest scale change
between two consecutive frames, scale % = the picture's scale against the
input frame it was made from (mean / largest; pan kept divides it out),
fps = the stabilizer's: in the file mode as qmvstab reports it (the engine
alone), for --raw the frames over qmvstab's CPU time (user + system: the
engine, packing and the pipe). log px = the jitter the true camera path
keeps once the corrections of qmvstab's motion log are applied to it (the
engine's own account, no pixels measured; for the input row the true
path's own jitter); none without a log of one correction per frame.
lag f = frames the output's pan trails the true one (the shift of the true
path's trend that best matches the output's, from the same log).
Missing figures print as -.
"""

import argparse
import json
import math
import os
import re
import shlex
import subprocess
import sys
import time

import numpy as np

import clips
import effects
import make_clips
import steadiness

FILL_HEX = '#FF00FF'
FILL_BGR = '255,0,255'
REFUSED = 2
# Lossless RGB: qmvstab gives FFV1 4:2:0, which would smear the border's colour.
LOSSLESS = ['--codec', 'libx264rgb', '--crf', '0', '--preset', 'ultrafast']

# (label, kind, options): kind raw runs `qmvstab --raw WxH`, file runs `qmvstab IN OUT`.
DEFAULT_CONFIGS = [
    ('classic', 'raw', []),
    ('classic rotation q0', 'raw', ['--rotation', '--quality', '0']),
    ('precise', 'raw', ['--mode', 'precise']),
    ('precise rotation', 'raw', ['--mode', 'precise', '--rotation']),
    ('precise rotation zoom', 'raw', ['--mode', 'precise', '--rotation', '--zoom', 'auto']),
    # The same on NV12 planes (decoded to NV12, the output turned back to RGB for the meter).
    ('precise nv12', 'raw', ['--mode', 'precise', '--pix-fmt', 'nv12']),
    ('precise rotation zoom nv12', 'raw', ['--mode', 'precise', '--rotation', '--zoom', 'auto', '--pix-fmt', 'nv12']),
    ('file defaults', 'file', []),
    ('file rotation', 'file', ['--rotation']),
    # The path planners beside the window planner of the two rows above:
    # live at 0, 2 and 4 frames of latency (window 32, the automatic zoom),
    # and the whole file's optimal path.
    ('latency 0', 'file', ['--rotation', '--latency', '0']),
    ('latency 2', 'file', ['--rotation', '--latency', '2']),
    ('latency 4', 'file', ['--rotation', '--latency', '4']),
    ('path optimal', 'file', ['--path', 'optimal']),
    ('path optimal rotation', 'file', ['--rotation', '--path', 'optimal']),
]
# Sharpness is given against two classic outputs: the defaults (a whole-pixel
# shift, as sharp as the input) and the rotation model (the bilinear warp).
SHARPNESS_REFERENCE = 'classic'
WARP_SHARPNESS_REFERENCE = 'classic rotation q0'


def read_corrections(filename):
    """The corrections of a qmvstab motion log in output order, as content
    motion in picture coordinates: dx right, dy down (the log's dy points
    up), the turn in degrees (clockwise on screen, as the log's angle). A
    line is the frame number, the estimate (three fields, or - for none) and
    the correction of the frame output then, if one was."""
    corrections = []
    with open(filename) as f:
        for line in f:
            fields = [v for v in line.split() if v != 'cut']
            if len(fields) in (5, 7):
                dx, dy, angle = (float(v) for v in fields[-3:])
                corrections.append((dx, -dy, angle))
    return np.array(corrections).reshape(-1, 3)


def log_jitter(truth_path, motion_log):
    """(px, deg) jitter that the engine's own corrections leave in the true
    path: the content path of the output is the input's plus the correction
    each output frame was rendered with. NaN when the log does not give one
    correction per frame."""
    if truth_path is None or not os.path.exists(motion_log):
        return float('nan'), float('nan')
    corrections = read_corrections(motion_log)
    content = steadiness.chain(clips.content_motion(truth_path))
    if len(corrections) != len(content):
        return float('nan'), float('nan')
    return steadiness.path_jitter(content + corrections)


LAG_SEARCH = 15  # frames either way


def log_lag(truth_path, motion_log):
    """Frames the output's pan trails the intended one: the shift of the true
    camera path's trend (x and y together) that best matches the trend of
    the output's path (the true path plus the log's corrections); negative
    when it leads. NaN without a log of one correction per frame."""
    if truth_path is None or not os.path.exists(motion_log):
        return float('nan')
    corrections = read_corrections(motion_log)
    content = steadiness.chain(clips.content_motion(truth_path))
    if len(corrections) != len(content):
        return float('nan')
    out = content + corrections
    trends = [(steadiness.gaussian_trend(out[:, k]), steadiness.gaussian_trend(content[:, k])) for k in (0, 1)]
    inner = slice(2 * LAG_SEARCH, len(content) - 2 * LAG_SEARCH)

    def mismatch(shift):
        return sum(np.mean((o[inner] - np.roll(t, shift)[inner]) ** 2) for o, t in trends)
    return float(min(range(-LAG_SEARCH, LAG_SEARCH + 1), key=mismatch))


def run_raw(qmvstab, clip, options, log, keep=None, rows=None, cut=0):
    """Streams the clip through qmvstab --raw into the meter: (meter, fps) or None if refused."""
    w, h = steadiness.video_size(clip)
    command = [qmvstab, '--raw', '%dx%d' % (w, h), '--fill', FILL_BGR] + options
    # Another --pix-fmt: the clip decoded to it, the output turned back to BGR24.
    pix_fmt = options[options.index('--pix-fmt') + 1] if '--pix-fmt' in options else 'bgr24'
    with open(log, 'w') as err:
        # ffmpeg's complaint about the pipe closing early is of no interest when qmvstab refuses.
        decode = subprocess.Popen(['ffmpeg', '-v', 'fatal', '-i', clip, '-f', 'rawvideo', '-pix_fmt', pix_fmt, '-'],
                                  stdout=subprocess.PIPE, stderr=err)
        stab = subprocess.Popen(command, stdin=decode.stdout, stdout=subprocess.PIPE, stderr=err)
        output = stab.stdout
        if pix_fmt != 'bgr24':
            back = subprocess.Popen(['ffmpeg', '-v', 'fatal', '-f', 'rawvideo', '-pix_fmt', pix_fmt, '-s',
                                     '%dx%d' % (w, h), '-i', '-', '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-'],
                                    stdin=stab.stdout, stdout=subprocess.PIPE, stderr=err)
            stab.stdout.close()
            output = back.stdout
    decode.stdout.close()
    meter = steadiness.measure(steadiness.read_raw(output, w, h), steadiness.MAGENTA,
                               steadiness.read_video(clip), keep, rows, cut)
    output.close()
    _, status, usage = os.wait4(stab.pid, 0)
    stab.returncode = os.waitstatus_to_exitcode(status)
    decoded = decode.wait()
    if stab.returncode == REFUSED:
        return None
    if stab.returncode != 0 or decoded != 0:
        raise SystemExit('run_quality: %s failed (%d), see %s' % (shlex.join(command), stab.returncode, log))
    cpu = usage.ru_utime + usage.ru_stime
    return meter, meter.figures().frames / cpu if cpu > 0 else float('nan')


def run_file(qmvstab, clip, options, work, log, keep=None, rows=None, cut=0):
    """qmvstab CLIP OUT.mkv (lossless), then the meter on OUT: (meter, fps) or None if refused."""
    out = os.path.join(work, 'out.mkv')
    command = [qmvstab, clip, out, '--quiet', '--fill', FILL_HEX] + LOSSLESS + options
    with open(log, 'w') as err:
        result = subprocess.run(command, stderr=err)
    if result.returncode == REFUSED:
        return None
    if result.returncode != 0:
        raise SystemExit('run_quality: %s failed (%d), see %s' % (shlex.join(command), result.returncode, log))
    with open(log) as f:
        summary = re.search(r'stabilizer ([0-9.]+) fps', f.read())
    meter = steadiness.measure(steadiness.read_video(out), steadiness.MAGENTA, steadiness.read_video(clip), keep, rows, cut)
    os.remove(out)
    return meter, float(summary.group(1)) if summary else float('nan')


def row(clip, label, figures, fps, input_figures, reference_sharpness, warp_sharpness=None):
    r = {'clip': clip, 'config': label}
    if figures is None:
        return r
    r.update(figures.as_dict())
    r['fps'] = fps
    r['reduction'] = input_figures.jitter_px / figures.jitter_px if figures.jitter_px > 0 else float('inf')
    r['sharpness_pct'] = 100 * figures.sharpness / reference_sharpness if reference_sharpness else float('nan')
    r['warp_sharpness_pct'] = 100 * figures.sharpness / warp_sharpness if warp_sharpness else float('nan')
    r['pan_kept_x'] = 100 * figures.span_x / input_figures.span_x
    r['pan_kept_y'] = 100 * figures.span_y / input_figures.span_y
    return r


def figure(text, *values):
    """`text` % values, or - where a value is missing (not a number)."""
    return '-' if any(v is None or math.isnan(v) for v in values) else text % values


COLUMNS = [
    ('clip', 16, lambda r: r['clip']),
    ('configuration', 22, lambda r: r['config']),
    ('jitter px', 9, lambda r: figure('%.3f', r['jitter_px'])),
    ('reduction', 9, lambda r: figure('%.2fx', r['reduction'])),
    ('angle deg', 9, lambda r: figure('%.4f', r['angle_deg'])),
    ('sharp %', 7, lambda r: figure('%.1f', r['sharpness_pct'])),
    ('warp %', 7, lambda r: figure('%.1f', r['warp_sharpness_pct'])),
    ('pan kept % x/y', 14, lambda r: figure('%.1f/%.1f', r['pan_kept_x'], r['pan_kept_y'])),
    ('border px/frames', 16, lambda r: '%d/%d' % (r['border_pixels'], r['border_frames'])),
    ('zoom %/f', 8, lambda r: figure('%.3f', r['zoom_pct'])),
    ('scale % mean/max', 16, lambda r: figure('%.1f/%.1f', r['scale_mean_pct'], r['scale_max_pct'])),
    ('fps', 7, lambda r: figure('%.1f', r['fps'])),
    ('log px', 7, lambda r: figure('%.3f', r.get('log_jitter_px', float('nan')))),
    ('lag f', 5, lambda r: figure('%.0f', r.get('log_lag_frames', float('nan')))),
]


def format_row(r):
    cells = []
    for i, (_, width, cell) in enumerate(COLUMNS):
        text = cell(r) if i < 2 or 'jitter_px' in r else ('n/a' if i == 2 else '')
        cells.append(text.ljust(width) if i < 2 else text.rjust(width))
    return ' '.join(cells).rstrip()


def print_header(out):
    print(' '.join(name.ljust(w) if i < 2 else name.rjust(w) for i, (name, w, _) in enumerate(COLUMNS)), file=out)
    print(' '.join('-' * w for _, w, _ in COLUMNS), file=out)


def parse_config(text):
    """'LABEL=raw|file OPTIONS...' to (label, kind, options)."""
    label, _, rest = text.partition('=')
    words = shlex.split(rest)
    if not label or not words or words[0] not in ('raw', 'file'):
        raise argparse.ArgumentTypeError("expected 'LABEL=raw OPTIONS' or 'LABEL=file OPTIONS'")
    return label, words[0], words[1:]


def measure_clip(args, clip, configs):
    """The rows of one clip: the input, then each configuration."""
    name = os.path.splitext(os.path.basename(clip))[0]
    truth_file = os.path.splitext(clip)[0] + '.path.csv'
    truth_path = make_clips.read_path(truth_file) if os.path.exists(truth_file) else None
    input_figures = steadiness.measure(steadiness.read_video(clip), steadiness.MAGENTA).figures()
    results, logs = {}, {}
    for label, kind, options in configs:
        base = os.path.join(args.work, '%s.%s' % (name, re.sub(r'\W+', '-', label)))
        logs[label] = base + '.motion'
        if os.path.exists(logs[label]):
            os.remove(logs[label])
        options = options + ['--motion-log', logs[label]]
        if kind == 'raw':
            results[label] = run_raw(args.qmvstab, clip, options, base + '.log')
        else:
            results[label] = run_file(args.qmvstab, clip, options, args.work, base + '.log')
    reference = results.get(SHARPNESS_REFERENCE)
    reference_sharpness = reference[0].figures().sharpness if reference else None
    warp_reference = results.get(WARP_SHARPNESS_REFERENCE)
    warp_sharpness = warp_reference[0].figures().sharpness if warp_reference else None
    rows = [row(name, 'input', input_figures, None, input_figures, reference_sharpness, warp_sharpness)]
    if truth_path is not None:
        truth = steadiness.truth_figures(truth_path)
        rows[0]['log_jitter_px'], rows[0]['log_angle_deg'] = truth.jitter_px, truth.angle_deg
    for label, _, _ in configs:
        result = results[label]
        if not result:
            rows.append(row(name, label, None, None, input_figures, reference_sharpness))
            continue
        rows.append(row(name, label, result[0].figures(), result[1], input_figures, reference_sharpness,
                        warp_sharpness))
        rows[-1]['log_jitter_px'], rows[-1]['log_angle_deg'] = log_jitter(truth_path, logs[label])
        rows[-1]['log_lag_frames'] = log_lag(truth_path, logs[label])
    return rows


# The effect clips (effects.py): the precise mode as the table ran
# it, the file mode's defaults.
EFFECT_CONFIGS = [
    ('precise rotation', 'raw', ['--mode', 'precise', '--rotation', '--zoom', 'off']),
    ('file defaults', 'file', []),
    # The defaults measure the rolling shutter: without it everywhere (a
    # global shutter must come out the same), and with the true readout
    # where the clip has one.
    ('file rs off', 'file', ['--rolling-shutter', 'off']),
    ('file rs 80', 'file', ['--rolling-shutter', '80']),
]
# Configurations only for the clips with a rolling shutter.
ROLLING_SHUTTER_ONLY = {'file rs 80'}

EFFECT_COLUMNS = [
    ('clip', 20, lambda r: r['clip']),
    ('configuration', 17, lambda r: r['config']),
    ('jitter px', 9, lambda r: figure('%.3f', r['jitter_px'])),
    ('reduction', 9, lambda r: figure('%.2fx', r['reduction'])),
    ('wobble px', 9, lambda r: figure('%.3f', r['wobble_px'])),
    ('scale jit %', 11, lambda r: figure('%.3f', r['scale_jitter_pct'])),
    ('zoom trav %', 11, lambda r: figure('%.1f', r['zoom_travel_pct'])),
    ('still rms/jump px', 17, lambda r: figure('%.3f/%.2f', r['still_rms_px'], r['still_jump_px'])),
    ('ends px', 7, lambda r: figure('%.2f', r['ends_px'])),
    ('cut drift px', 12, lambda r: figure('%.2f', r.get('cut_drift_px', float('nan')))),
    ('sharp/in %', 10, lambda r: figure('%.1f', r['input_sharpness_pct'])),
    ('border', 8, lambda r: '%d' % r['border_frames']),
    ('unfit', 6, lambda r: '%d' % r['failed_pairs']),
]


def cut_drift(estimator, whole, shots, cut, near=2):
    """The most a frame of `whole` further than `near` frames from the cut
    is displaced against the same frame of the shots stabilized alone."""
    alone = [frame for shot in shots for frame in shot]
    worst = 0.0
    for n, (a, b) in enumerate(zip(whole, alone)):
        if abs(n - cut) > near and not (cut - near <= n < cut) and abs(n - (cut - 1)) > near:
            worst = max(worst, steadiness.frame_displacement(estimator, b, a))
    return worst


def measure_effect_clip(args, spec, configs):
    clip = os.path.join(args.clips, spec.name + '.mkv')
    background = spec.background_rows()
    sources = [] if background else None
    # The pair across a cut has no motion: each shot's path is measured on its own.
    input_figures = steadiness.measure(steadiness.read_video(clip), steadiness.MAGENTA, keep=sources,
                                       rows=background, cut=spec.cut_at).figures()
    rows = []
    shot_files = [os.path.join(args.clips, '%s.shot%d.mkv' % (spec.name, k)) for k in range(len(effects.shots(spec)))]
    for label, kind, options in [('input', None, None)] + configs:
        if label in ROLLING_SHUTTER_ONLY and not spec.readout:
            continue
        if kind is None:
            figures = input_figures
            r = {'clip': spec.name, 'config': label}
        else:
            base = os.path.join(args.work, '%s.%s' % (spec.name, re.sub(r'\W+', '-', label)))

            def run(file, keep=None, suffix='', cut=0):
                if kind == 'raw':
                    return run_raw(args.qmvstab, file, options, base + suffix + '.log', keep, background, cut)
                return run_file(args.qmvstab, file, options, args.work, base + suffix + '.log', keep, background, cut)

            whole = [] if spec.cut_at or background else None
            result = run(clip, whole, cut=spec.cut_at)
            r = {'clip': spec.name, 'config': label}
            if result is None:
                rows.append(r)
                continue
            figures = result[0].figures()
            if spec.cut_at:
                alone = []
                for k, shot in enumerate(shot_files):
                    alone.append([])
                    run(shot, alone[-1], '.shot%d' % k)
                estimator = steadiness.MotionEstimator(spec.width, spec.height)
                r['cut_drift_px'] = cut_drift(estimator, whole, alone, spec.cut_at)
        r.update(figures.as_dict())
        if background and kind is not None:
            rms, jump, ends = steadiness.still_figures(steadiness.background_offsets(sources, whole, background))
            r.update(still_rms_px=rms, still_jump_px=jump, ends_px=ends)
        elif background:
            r.update(still_rms_px=0.0, still_jump_px=0.0, ends_px=0.0)
        r['reduction'] = input_figures.jitter_px / figures.jitter_px if figures.jitter_px > 0 else float('inf')
        r['input_sharpness_pct'] = 100 * figures.sharpness / input_figures.sharpness
        rows.append(r)
    return rows


def format_effect_row(r):
    cells = []
    for i, (_, width, cell) in enumerate(EFFECT_COLUMNS):
        text = cell(r) if i < 2 or 'jitter_px' in r else ('n/a' if i == 2 else '')
        cells.append(text.ljust(width) if i < 2 else text.rjust(width))
    return ' '.join(cells).rstrip()


def run_effects(args):
    configs = args.config or EFFECT_CONFIGS
    print(file=sys.stdout)
    print(' '.join(n.ljust(w) if i < 2 else n.rjust(w) for i, (n, w, _) in enumerate(EFFECT_COLUMNS)))
    print(' '.join('-' * w for _, w, _ in EFFECT_COLUMNS))
    rows = []
    for spec in effects.EFFECTS:
        if args.only and args.only not in spec.name:
            continue
        for r in measure_effect_clip(args, spec, configs):
            print(format_effect_row(r), flush=True)
            rows.append(r)
    return rows


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('clip', nargs='*', help='clips to run (default: every clip of make_clips.py in --clips)')
    ap.add_argument('--qmvstab', default='build/release/tools/qmvstab/qmvstab')
    ap.add_argument('--clips', default='build/quality/clips')
    ap.add_argument('--work', default='build/quality/work', help='logs and the file mode\'s output')
    ap.add_argument('--only', help='only clips whose name contains this text')
    ap.add_argument('--config', action='append', type=parse_config,
                    help="instead of the default configurations: 'LABEL=raw OPTIONS' or 'LABEL=file OPTIONS' "
                         "(repeatable; configurations labelled 'classic' and 'classic rotation q0' are the sharpness references)")
    ap.add_argument('--json', help='also write the rows to this file')
    ap.add_argument('--effects', choices=('with', 'only', 'none'), default='with',
                    help='the effect clips (effects.py) after the others, alone, or not')
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    configs = args.config or DEFAULT_CONFIGS
    clip_files = args.clip or [os.path.join(args.clips, s.name + '.mkv') for s in make_clips.clips.CLIPS]
    clip_files = [c for c in clip_files if not args.only or args.only in os.path.basename(c)]
    for clip in clip_files:
        if not os.path.exists(clip):
            raise SystemExit('run_quality: no clip %s (make_clips.py makes them)' % clip)
    started = time.time()
    all_rows = []
    if args.effects != 'only':
        print_header(sys.stdout)
        for clip in clip_files:
            rows = measure_clip(args, clip, configs)
            for r in rows:
                print(format_row(r), flush=True)
            all_rows.extend(rows)
    if args.effects != 'none' and not args.clip:
        all_rows.extend(run_effects(args))
    print('(%.0f s)' % (time.time() - started), file=sys.stderr)
    if args.json:
        with open(args.json, 'w') as f:
            json.dump(all_rows, f, indent=1)


if __name__ == '__main__':
    main()
