#!/usr/bin/python3
"""The steadiness metric: how much shake is left in a video, measured from
its pixels alone, with an estimator that owes nothing to the stabilizer.

Per pair of consecutive frames: corners (goodFeaturesToTrack, spread over a
grid of cells) are tracked with pyramidal Lucas-Kanade, kept where tracking
back lands within 0.5 px of the start, and fitted with a RANSAC similarity
(estimateAffinePartial2D). The motion of a pair is that similarity at the
frame centre: the centre's displacement (dx, dy, px), the turn (degrees) and
the scale. Pixels of the fill colour (the uncovered border) and a margin
around them give no corners.

Chained (summed) into a path and its Gaussian trend (sigma 5 frames,
radius 15; where the window is cut by an end, a line fitted with the
remaining weights) subtracted, the residual gives, over the
frames but the first and last 10:
  jitter px     RMS of the residual translation's length, sqrt(mean(rx^2 + ry^2))
  angle deg     RMS of the residual angle
Also: pan span = max - min of the trend per axis over the same frames (of
the path in the source frame's pixels where the frames the video was made
from are known: each pair's translation divided by the picture's scale
against its source, measured every 10 frames with the same estimator,
source to frame); zoom per frame = the largest |scale - 1| of a pair (%);
sharpness = mean over frames of the variance of the Laplacian of the grey
central region (the middle half of the width and of the height); border =
pixels within a tolerance of the fill colour, summed over the frames, and
the number of frames with any.

    steadiness.py VIDEO [--fill '#RRGGBB'] [--truth PATH.csv]
"""

import argparse
import dataclasses
import json
import math
import subprocess
import sys

import cv2
import numpy as np

TREND_SIGMA = 5.0
EDGE_FRAMES = 10
GRID = (8, 6)                 # cells across, down
CORNERS_PER_CELL = 12
BACKTRACK_PX = 0.5
SCALE_SAMPLE = 10             # frames between two measures of the scale against the source
WOBBLE_BANDS = 8             # bands of rows of the wobble figure
EDGE_STILL = 15              # frames at each end of the ends figure
BORDER_TOLERANCE = 40         # per channel, against the fill colour
MAGENTA = (255, 0, 255)       # blue, green, red


@dataclasses.dataclass
class Figures:
    frames: int = 0
    jitter_px: float = float('nan')
    angle_deg: float = float('nan')
    span_x: float = float('nan')
    span_y: float = float('nan')
    zoom_pct: float = float('nan')     # largest zoom change between two frames
    scale_mean_pct: float = float('nan')  # the picture's scale against the source frame's
    scale_max_pct: float = float('nan')
    sharpness: float = float('nan')
    border_pixels: int = 0
    border_frames: int = 0
    failed_pairs: int = 0              # pairs whose motion could not be fitted
    wobble_px: float = float('nan')    # spread of the bands of rows' motion about the pair's fit
    scale_jitter_pct: float = float('nan')  # RMS of the log-scale path minus its trend
    zoom_travel_pct: float = float('nan')   # the log-scale trend's change over the inner frames
    still_rms_px: float = float('nan')      # RMS of the path about its mean (a camera at rest)
    still_jump_px: float = float('nan')     # the largest translation between two frames
    ends_px: float = float('nan')           # first and last EDGE_STILL frames: the most they move

    def as_dict(self):
        return dataclasses.asdict(self)


def parse_colour(text):
    """'#RRGGBB' to (blue, green, red)."""
    text = text.lstrip('#')
    r, g, b = (int(text[i:i + 2], 16) for i in (0, 2, 4))
    return (b, g, r)


def gaussian_trend(values, sigma=TREND_SIGMA):
    """Gaussian-weighted moving average, radius 3 sigma. Near the ends, where
    the window is cut, a line is fitted with the remaining weights instead
    (a local linear fit; in the full window it is the plain average), so that
    a steady pan is its own trend up to the last frame."""
    values = np.asarray(values, dtype=np.float64)
    radius = int(math.ceil(3 * sigma))
    n = len(values)
    trend = np.empty(n)
    for i in range(n):
        lo, hi = max(0, i - radius), min(n, i + radius + 1)
        d = np.arange(lo, hi) - i
        w = np.exp(-0.5 * (d / sigma) ** 2)
        s0, s1, s2 = w.sum(), np.dot(w, d), np.dot(w, d * d)
        t0, t1 = np.dot(w, values[lo:hi]), np.dot(w * d, values[lo:hi])
        det = s0 * s2 - s1 * s1
        trend[i] = (s2 * t0 - s1 * t1) / det if det > 1e-9 * s0 * s0 else t0 / s0
    return trend


def chain(motions):
    """Per-pair motions (dx, dy, angle) to a path that starts at 0."""
    motions = np.asarray(motions, dtype=np.float64).reshape(-1, 3)
    return np.vstack([np.zeros((1, 3)), np.cumsum(motions, axis=0)])


def path_jitter(path):
    """(translation px, angle deg) residual RMS of a path, as defined above."""
    path = np.asarray(path, dtype=np.float64)
    residual = path - np.stack([gaussian_trend(path[:, k]) for k in range(3)], axis=1)
    inner = residual[EDGE_FRAMES:len(path) - EDGE_FRAMES]
    if len(inner) == 0:
        return float('nan'), float('nan')
    return (float(np.sqrt(np.mean(inner[:, 0] ** 2 + inner[:, 1] ** 2))), float(np.sqrt(np.mean(inner[:, 2] ** 2))))


def path_span(path):
    """Span (max - min) of the trend of x and of y over the frames the jitter
    is taken over."""
    path = np.asarray(path, dtype=np.float64)
    inner = slice(EDGE_FRAMES, max(EDGE_FRAMES + 1, len(path) - EDGE_FRAMES))
    return tuple(float(np.ptp(gaussian_trend(path[:, k])[inner])) for k in (0, 1))


def fill_mask(frame, fill, tolerance=BORDER_TOLERANCE):
    """True where a pixel is the fill colour, within the tolerance on each channel."""
    low = tuple(max(0, c - tolerance) for c in fill)
    high = tuple(min(255, c + tolerance) for c in fill)
    return cv2.inRange(frame, low, high) != 0


def sharpness(grey):
    h, w = grey.shape
    centre = grey[h // 4:h - h // 4, w // 4:w - w // 4]
    return float(cv2.Laplacian(centre, cv2.CV_64F).var())


class MotionEstimator:
    """The similarity between two grey frames, at the frame centre."""

    def __init__(self, width, height):
        self.centre = np.array([(width - 1) / 2, (height - 1) / 2])
        self.min_distance = max(4, height // 80)
        # Tracks of a clean picture agree with the fit to 0.1 px (99 % of them
        # under 0.17 px in a rotated, bilinear output); wider lets the edges of
        # a moving object pull the fit.
        self.ransac_px = 0.3 * max(1.0, height / 480)
        self.lk = dict(winSize=(21, 21), maxLevel=4,
                       criteria=(cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 40, 0.01))

    def corners(self, grey, usable):
        h, w = grey.shape
        found = []
        for j in range(GRID[1]):
            for i in range(GRID[0]):
                x0, x1 = w * i // GRID[0], w * (i + 1) // GRID[0]
                y0, y1 = h * j // GRID[1], h * (j + 1) // GRID[1]
                cell = cv2.goodFeaturesToTrack(grey[y0:y1, x0:x1], CORNERS_PER_CELL, 0.01, self.min_distance,
                                               mask=usable[y0:y1, x0:x1], blockSize=7)
                if cell is not None:
                    found.append(cell.reshape(-1, 2) + (x0, y0))
        return np.concatenate(found).astype(np.float32) if found else np.zeros((0, 2), np.float32)

    def estimate(self, prev, cur, usable):
        """(dx, dy, angle deg, scale) of the content from prev to cur, or None."""
        start = self.corners(prev, usable)
        if len(start) < 8:
            return None
        ahead, ok, _ = cv2.calcOpticalFlowPyrLK(prev, cur, start, None, **self.lk)
        back, ok_back, _ = cv2.calcOpticalFlowPyrLK(cur, prev, ahead, None, **self.lk)
        good = (ok.ravel() == 1) & (ok_back.ravel() == 1) & (np.linalg.norm(back - start, axis=1) < BACKTRACK_PX)
        if np.count_nonzero(good) < 8:
            return None
        m, inliers = cv2.estimateAffinePartial2D(start[good], ahead[good], method=cv2.RANSAC,
                                                 ransacReprojThreshold=self.ransac_px, maxIters=4000,
                                                 confidence=0.999, refineIters=20)
        if m is None:
            return None
        turn = math.atan2(m[1, 0], m[0, 0])
        scale = math.hypot(m[0, 0], m[1, 0])
        moved = m[:, :2] @ self.centre + m[:, 2] - self.centre
        self.last_wobble = band_wobble(m, start[good][inliers.ravel() == 1], ahead[good][inliers.ravel() == 1],
                                       prev.shape[0])
        return float(moved[0]), float(moved[1]), math.degrees(turn), scale


def band_wobble(m, start, ahead, height):
    """The spread (RMS length) of the mean track residual per band of rows
    about their mean, after the global fit m: a rolling shutter's wobble."""
    residual = ahead - (start @ m[:, :2].T + m[:, 2])
    band = np.minimum((start[:, 1] * WOBBLE_BANDS / height).astype(int), WOBBLE_BANDS - 1)
    means = [residual[band == b].mean(axis=0) for b in range(WOBBLE_BANDS) if np.count_nonzero(band == b) >= 3]
    if len(means) < 2:
        return float('nan')
    means = np.array(means)
    return float(np.sqrt(np.mean(np.sum((means - means.mean(axis=0)) ** 2, axis=1))))


class Meter:
    """Feed it the frames of a video in order; figures() gives the result."""

    def __init__(self, fill=MAGENTA):
        self.fill = fill
        self.estimator = None
        self.prev = None
        self.prev_usable = None
        self.motions = []
        self.scales = []
        self.failed = 0
        self.sharpness = []
        self.border_pixels = 0
        self.border_frames = 0
        self.source_scales = []   # (frame number, scale of the picture against its source)
        self.wobbles = []
        self.keep = None          # a list: the grey frames are kept there
        self.rows = None          # (first, end): only these rows give corners
        self.cut = 0              # a scene cut before this frame: that pair has no motion

    def feed(self, frame, source=None):
        """One frame; `source`, the frame it was made from, if known, for the
        picture's scale against it (every SCALE_SAMPLE frames)."""
        h, w = frame.shape[:2]
        if self.estimator is None:
            self.estimator = MotionEstimator(w, h)
        grey = cv2.cvtColor(frame, cv2.COLOR_BGR2GRAY)
        border = fill_mask(frame, self.fill)
        count = int(np.count_nonzero(border))
        self.border_pixels += count
        self.border_frames += count > 0
        # Corners near the border's edge move with the frame, not the picture.
        margin = max(3, h // 60)
        usable = cv2.dilate(border.astype(np.uint8), np.ones((2 * margin + 1, 2 * margin + 1), np.uint8)) == 0
        if self.rows:
            usable[:self.rows[0]] = False
            usable[self.rows[1]:] = False
        self.sharpness.append(sharpness(grey))
        if self.prev is not None:
            motion = self.estimator.estimate(self.prev, grey, (self.prev_usable * 255).astype(np.uint8))
            if motion is None:
                self.failed += 1
                motion = (0.0, 0.0, 0.0, 1.0)
                self.estimator.last_wobble = float('nan')
            if self.cut and len(self.sharpness) - 1 == self.cut:
                motion = (0.0, 0.0, 0.0, 1.0)
                self.estimator.last_wobble = float('nan')
            self.wobbles.append(self.estimator.last_wobble)
            self.motions.append(motion[:3])
            self.scales.append(motion[3])
        if source is not None and source.shape == frame.shape and len(self.sharpness) % SCALE_SAMPLE == 1:
            self.measure_scale(source, grey, usable)
        self.prev, self.prev_usable = grey, usable
        if self.keep is not None:
            self.keep.append((grey, usable))

    def measure_scale(self, source, grey, usable):
        source_grey = cv2.cvtColor(source, cv2.COLOR_BGR2GRAY)
        motion = self.estimator.estimate(grey, source_grey, (usable * 255).astype(np.uint8))
        if motion is not None:
            # From the output back to its source: the output's scale is the inverse.
            self.source_scales.append((len(self.sharpness) - 1, 1 / motion[3]))

    def pan_path(self):
        """The path with each pair's translation divided by the picture's
        scale at that frame: the pan in the source's pixels."""
        motions = np.array(self.motions).reshape(-1, 3)
        if self.source_scales:
            frames, scales = zip(*self.source_scales)
            scale = np.interp(np.arange(1, len(motions) + 1), frames, scales)
            motions = motions.copy()
            motions[:, :2] /= scale[:, None]
        return chain(motions)

    def path(self):
        return chain(self.motions)

    def figures(self):
        f = Figures(frames=len(self.sharpness), border_pixels=self.border_pixels, border_frames=self.border_frames,
                    failed_pairs=self.failed)
        if not self.sharpness:
            return f
        f.sharpness = float(np.mean(self.sharpness))
        path = self.path()
        f.jitter_px, f.angle_deg = path_jitter(path)
        f.span_x, f.span_y = path_span(self.pan_path())
        if self.source_scales:
            scales = np.array([s for _, s in self.source_scales])
            f.scale_mean_pct, f.scale_max_pct = float(100 * scales.mean()), float(100 * scales.max())
        if self.scales:
            f.zoom_pct = float(100 * np.max(np.abs(np.array(self.scales) - 1)))
            self.effect_figures(f, path)
        return f

    def effect_figures(self, f, path):
        inner = slice(EDGE_FRAMES, max(EDGE_FRAMES + 1, len(path) - EDGE_FRAMES))
        wobble = np.array(self.wobbles)[EDGE_FRAMES:len(self.wobbles) - EDGE_FRAMES + 1]
        if np.any(np.isfinite(wobble)):
            f.wobble_px = float(np.nanmean(wobble))
        log_scale = np.concatenate([[0.0], np.cumsum(np.log(np.array(self.scales)))])
        trend = gaussian_trend(log_scale)
        f.scale_jitter_pct = float(100 * np.sqrt(np.mean((log_scale - trend)[inner] ** 2)))
        f.zoom_travel_pct = float(100 * (math.exp(trend[inner][-1] - trend[inner][0]) - 1))
        xy = path[:, :2]
        f.still_rms_px = float(np.sqrt(np.mean(np.sum((xy - xy.mean(axis=0)) ** 2, axis=1))))
        f.still_jump_px = float(np.max(np.linalg.norm(np.diff(xy, axis=0), axis=1)))
        n, e = len(xy), EDGE_STILL
        if n > 2 * e + 1:
            f.ends_px = float(max(np.max(np.linalg.norm(xy[:e] - xy[e], axis=1)),
                                  np.max(np.linalg.norm(xy[n - e:] - xy[n - e - 1], axis=1))))


def background_offsets(sources, outputs, rows):
    """Per frame, the translation (dx, dy) of the output's picture against
    the frame it was made from, fitted (ECC) on rows first .. end - 1 and
    where the output is not border: for a camera at rest, the motion the
    stabilizer added to the background."""
    offsets = []
    criteria = (cv2.TERM_CRITERIA_EPS | cv2.TERM_CRITERIA_COUNT, 100, 1e-5)
    first, end = rows
    for (source, _), (output, usable) in zip(sources, outputs):
        a, b = source[first:end].astype(np.float32), output[first:end].astype(np.float32)
        mask = (usable[first:end] * 255).astype(np.uint8)
        warp = np.eye(2, 3, dtype=np.float32)
        try:
            _, warp = cv2.findTransformECC(a, b, warp, cv2.MOTION_TRANSLATION, criteria, mask, 5)
        except cv2.error:
            warp[:] = np.nan
        offsets.append((float(warp[0, 2]), float(warp[1, 2])))
    return np.array(offsets)


def still_figures(offsets, edge=EDGE_STILL):
    """(RMS px, largest jump between frames px, most moved in the first and
    last `edge` frames px) of a camera at rest's background offsets."""
    length = np.linalg.norm(offsets, axis=1)
    jumps = np.linalg.norm(np.diff(offsets, axis=0), axis=1)
    ends = np.concatenate([length[:edge], length[-edge:]])
    return float(np.sqrt(np.nanmean(length ** 2))), float(np.nanmax(jumps)), float(np.nanmax(ends))


def frame_displacement(estimator, a, b):
    """The most a corner of the frame moves from grey frame a to b (px), or NaN."""
    grey_a, usable_a = a
    grey_b, _ = b
    found = estimator.estimate(grey_a, grey_b, (usable_a * 255).astype(np.uint8))
    if found is None:
        return float('nan')
    dx, dy, turn, scale = found
    h, w = grey_a.shape
    corners = np.array([[0, 0], [w - 1, 0], [0, h - 1], [w - 1, h - 1]]) - estimator.centre
    a_ = math.radians(turn)
    rot = scale * np.array([[math.cos(a_), -math.sin(a_)], [math.sin(a_), math.cos(a_)]])
    moved = corners @ rot.T + (dx, dy) - corners
    return float(np.max(np.linalg.norm(moved, axis=1)))


def video_size(filename):
    """(width, height) of the first video stream of a file."""
    probe = subprocess.run(['ffprobe', '-v', 'error', '-select_streams', 'v:0', '-show_entries',
                            'stream=width,height', '-of', 'csv=p=0', filename], capture_output=True, text=True,
                           check=True)
    w, h = (int(v) for v in probe.stdout.strip().split(',')[:2])
    return w, h


def read_video(filename):
    """Yields the frames of any file FFmpeg reads as BGR arrays."""
    w, h = video_size(filename)
    with subprocess.Popen(['ffmpeg', '-v', 'error', '-i', filename, '-f', 'rawvideo', '-pix_fmt', 'bgr24', '-'],
                          stdout=subprocess.PIPE) as ffmpeg:
        yield from read_raw(ffmpeg.stdout, w, h)
        if ffmpeg.wait() != 0:
            raise SystemExit('steadiness: ffmpeg cannot decode %s' % filename)


def read_raw(stream, width, height):
    """Yields packed BGR24 frames read from a binary stream until it ends."""
    size = width * height * 3
    while True:
        data = stream.read(size)
        if len(data) < size:
            return
        yield np.frombuffer(data, np.uint8).reshape(height, width, 3)


def measure(frames, fill=MAGENTA, sources=None, keep=None, rows=None, cut=0):
    """A Meter fed with `frames`, and with `sources` (the frames they were
    made from, in the same order) if given; the grey frames are appended to
    `keep` if given; only rows first .. end - 1 give corners if `rows`."""
    meter = Meter(fill)
    meter.keep = keep
    meter.rows = rows
    meter.cut = cut
    if sources is None:
        for frame in frames:
            meter.feed(frame)
    else:
        for frame, source in zip(frames, sources):
            meter.feed(frame, source)
    return meter


def truth_figures(camera_path):
    """The jitter and spans the metric should find in a clip of this true camera path."""
    import clips  # the clip generator's geometry
    path = chain(clips.content_motion(np.asarray(camera_path)))
    jitter, angle = path_jitter(path)
    span_x, span_y = path_span(path)
    return Figures(frames=len(path), jitter_px=jitter, angle_deg=angle, span_x=span_x, span_y=span_y)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('video')
    ap.add_argument('--fill', default='#FF00FF', help="colour of the uncovered border (default '#FF00FF')")
    ap.add_argument('--truth', help='the clip\'s camera path (NAME.path.csv): print the figures it implies too')
    ap.add_argument('--json', action='store_true', help='print the figures as JSON')
    args = ap.parse_args()
    figures = measure(read_video(args.video), parse_colour(args.fill)).figures()
    result = {'measured': figures.as_dict()}
    if args.truth:
        import make_clips
        result['truth'] = truth_figures(make_clips.read_path(args.truth)).as_dict()
    if args.json:
        json.dump(result, sys.stdout, indent=1)
        print()
        return
    for name, f in result.items():
        print('%-8s ' % name + ' '.join('%s=%s' % (k, ('%.4g' % v) if isinstance(v, float) else v)
                                        for k, v in f.items()))


if __name__ == '__main__':
    main()
