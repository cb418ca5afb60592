#!/usr/bin/python3
"""Checks of the steadiness benchmark's metric (bench/quality/), quick enough
for every test run: a still clip measures no shake, a shaken clip the shake
its true camera path implies, the border is counted, and the runner turns
qmvstab's runs into rows.

    quality_metric_test.py [--qmvstab PATH]   (without it the runner is not run)
"""

import argparse
import json
import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BENCH = os.path.join(HERE, '..', '..', 'bench', 'quality')
sys.path.insert(0, BENCH)

try:
    import cv2
    import numpy as np
    import clips
    import make_clips
    import steadiness
except ImportError as error:
    sys.exit('quality_metric_test: %s (make deps installs python3-numpy and python3-opencv)' % error)

QMVSTAB = None

STILL = clips.ClipSpec('still-320x240', 320, 240, 40, False, False, 11)
SHAKEN = clips.ClipSpec('shaken-320x240', 320, 240, 90, True, False, 12)
OBJECT = clips.ClipSpec('object-320x240', 320, 240, 90, True, True, 13)


def close(measured, expected, relative, absolute=0.0):
    return abs(measured - expected) <= relative * abs(expected) + absolute


class MetricTest(unittest.TestCase):
    def test_still_clip_has_no_shake(self):
        f = steadiness.measure(clips.render_frames(STILL, np.zeros((STILL.frames, 3)))).figures()
        self.assertEqual(f.frames, STILL.frames)
        self.assertLess(f.jitter_px, 0.005)
        self.assertLess(f.angle_deg, 0.0005)
        self.assertLess(max(f.span_x, f.span_y), 0.01)
        self.assertLess(f.zoom_pct, 0.005)
        self.assertEqual((f.border_pixels, f.border_frames, f.failed_pairs), (0, 0, 0))

    def test_shaken_clips_measure_their_true_shake(self):
        for spec in (SHAKEN, OBJECT):
            with self.subTest(spec.name):
                path = clips.camera_path(spec)
                truth = steadiness.truth_figures(path)
                self.assertGreater(truth.jitter_px, 1.0)
                f = steadiness.measure(clips.render_frames(spec, path)).figures()
                self.assertTrue(close(f.jitter_px, truth.jitter_px, 0.02, 0.01), (f.jitter_px, truth.jitter_px))
                self.assertTrue(close(f.angle_deg, truth.angle_deg, 0.02, 0.002), (f.angle_deg, truth.angle_deg))
                self.assertTrue(close(f.span_x, truth.span_x, 0.02), (f.span_x, truth.span_x))
                self.assertTrue(close(f.span_y, truth.span_y, 0.02, 0.3), (f.span_y, truth.span_y))
                self.assertLess(f.zoom_pct, 0.05)
                self.assertEqual(f.failed_pairs, 0)

    def test_border_is_counted_and_gives_no_motion(self):
        # A magenta band on the left, its edge fixed while the picture moves:
        # it must not pull the motion towards zero.
        path = clips.camera_path(SHAKEN)
        width = 17
        frames = []
        for frame in clips.render_frames(SHAKEN, path):
            frame = frame.copy()
            frame[:, :width] = steadiness.MAGENTA
            frame[0, width] = (250, 10, 245)   # within the tolerance
            frames.append(frame)
        f = steadiness.measure(frames).figures()
        self.assertEqual(f.border_pixels, SHAKEN.frames * (SHAKEN.height * width + 1))
        self.assertEqual(f.border_frames, SHAKEN.frames)
        truth = steadiness.truth_figures(path)
        self.assertTrue(close(f.jitter_px, truth.jitter_px, 0.03, 0.01), (f.jitter_px, truth.jitter_px))

    def test_scale_against_the_source_is_divided_out_of_the_pan(self):
        path = clips.camera_path(SHAKEN)
        zoom = 1.08
        centre = np.array([(SHAKEN.width - 1) / 2, (SHAKEN.height - 1) / 2])
        to_source = np.hstack([np.eye(2) / zoom, (centre - centre / zoom)[:, None]])
        sources = list(clips.render_frames(SHAKEN, path))
        zoomed = [cv2.warpAffine(f, to_source, (SHAKEN.width, SHAKEN.height),
                                 flags=cv2.INTER_CUBIC | cv2.WARP_INVERSE_MAP) for f in sources]
        plain = steadiness.measure(sources).figures()
        f = steadiness.measure(zoomed, sources=sources).figures()
        self.assertTrue(close(f.scale_mean_pct, 100 * zoom, 0.002), f)
        self.assertTrue(close(f.scale_max_pct, 100 * zoom, 0.002), f)
        self.assertTrue(close(f.jitter_px, zoom * plain.jitter_px, 0.02), (f, plain))
        self.assertTrue(close(f.span_x, plain.span_x, 0.01), (f, plain))
        self.assertTrue(close(f.span_y, plain.span_y, 0.02), (f, plain))
        self.assertTrue(math.isnan(plain.scale_mean_pct))

    def test_trend_keeps_a_straight_path_and_its_ends(self):
        ramp = np.arange(50, dtype=np.float64) * 0.7
        self.assertTrue(np.allclose(steadiness.gaussian_trend(ramp), ramp))
        path = np.stack([ramp, -ramp, np.zeros(50)], axis=1)
        self.assertLess(max(steadiness.path_jitter(path)), 1e-9)
        # A jolt in the first or the last frame hardly moves the span.
        jolted = np.zeros((300, 3))
        jolted[0, 0], jolted[-1, 1] = -10.0, 10.0
        self.assertLess(max(steadiness.path_span(jolted)), 0.2)
        wobble = path.copy()
        wobble[::2, 0] += 1.0   # a 15 Hz shake of 1 px peak to peak on x alone
        jitter, _ = steadiness.path_jitter(wobble)
        self.assertTrue(close(jitter, 0.5, 0.05), jitter)


@unittest.skipUnless(QMVSTAB or '--qmvstab' in sys.argv, 'no qmvstab given')
class RunnerTest(unittest.TestCase):
    def test_rows_of_each_mode_and_of_a_refused_configuration(self):
        with tempfile.TemporaryDirectory() as tmp:
            clip = os.path.join(tmp, SHAKEN.name + '.mkv')
            path = clips.camera_path(SHAKEN)
            make_clips.encode(clip, SHAKEN, clips.render_frames(SHAKEN, path))
            make_clips.write_path(os.path.join(tmp, SHAKEN.name + '.path.csv'), SHAKEN, path)
            rows_file = os.path.join(tmp, 'rows.json')
            command = [sys.executable, os.path.join(BENCH, 'run_quality.py'), clip, '--qmvstab', QMVSTAB,
                       '--work', tmp, '--json', rows_file, '--config', 'classic=raw --window 8',
                       '--config', 'file=file --window 8 --mode classic --zoom off',
                       '--config', 'precise=raw --window 8 --mode precise --zoom auto --motion similarity --interpolation bicubic',
                       '--config', 'file defaults=file --window 8', '--config', 'refused=raw --no-such-option',
                       '--config', 'stretch=raw --window 8 --crop 16,12 --clipping 2']
            table = subprocess.run(command, capture_output=True, text=True)
            self.assertEqual(table.returncode, 0, table.stderr)
            with open(rows_file) as f:
                rows = {r['config']: r for r in json.load(f)}
        self.assertEqual(list(rows), ['input', 'classic', 'file', 'precise', 'file defaults', 'refused', 'stretch'])
        self.assertIn('n/a', [line for line in table.stdout.splitlines() if 'refused' in line][0])
        self.assertNotIn('jitter_px', rows['refused'])
        self.assertTrue(close(rows['input']['jitter_px'], rows['input']['log_jitter_px'], 0.02, 0.01))
        self.assertGreater(rows['classic']['reduction'], 1.2)
        # The pixels agree with the engine's account of its corrections.
        classic = rows['classic']
        self.assertTrue(close(classic['jitter_px'], classic['log_jitter_px'], 0.03, 0.01), classic)
        self.assertTrue(close(classic['angle_deg'], classic['log_angle_deg'], 0.03, 0.002), classic)
        self.assertEqual(rows['classic']['frames'], SHAKEN.frames)
        # The file mode's lossless output is the raw mode's, frame for frame.
        # The file mode's defaults are the precise mode with the automatic zoom.
        for key in ('jitter_px', 'angle_deg', 'sharpness', 'border_pixels', 'border_frames'):
            self.assertEqual(rows['file'][key], rows['classic'][key], key)
            self.assertEqual(rows['file defaults'][key], rows['precise'][key], key)
        self.assertEqual(rows['classic']['sharpness_pct'], 100.0)
        self.assertGreater(rows['classic']['border_frames'], 0)
        for config in ('classic', 'file', 'precise', 'file defaults'):
            self.assertGreater(rows[config]['fps'], 0)
        # Cropped and scaled back: the runner gives the meter the input frames.
        self.assertTrue(close(classic['scale_mean_pct'], 100, 0.001), classic)
        self.assertGreater(rows['stretch']['scale_mean_pct'], 105)
        self.assertTrue(close(rows['stretch']['pan_kept_x'], classic['pan_kept_x'], 0.02), (rows['stretch'], classic))


def main():
    global QMVSTAB
    ap = argparse.ArgumentParser()
    ap.add_argument('--qmvstab')
    args, rest = ap.parse_known_args()
    QMVSTAB = args.qmvstab
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == '__main__':
    main()
