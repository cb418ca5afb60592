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

The module also provides a command line that mimics `qmvstab` (run
`stabilizer_model.py --help`).
"""

import argparse
import collections
import math
import operator
import struct
import sys

# ---------------------------------------------------------------------------
# integer helpers
# ---------------------------------------------------------------------------


def wrap32(v):
    """Two's-complement 32-bit value of the integer v."""
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


def wrap64(v):
    """Two's-complement 64-bit value of the integer v."""
    v &= 0xFFFFFFFFFFFFFFFF
    return v - 0x10000000000000000 if v & 0x8000000000000000 else v


def cdiv(a, b):
    """C integer division: the quotient truncated toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def f32(x):
    """Round a double to single precision."""
    return struct.unpack('f', struct.pack('f', x))[0]


def row_pad(n):
    """Pad bytes after n packed 24-bit pixels to reach a multiple of four."""
    return (4 - (3 * n) % 4) % 4


def is_finite(x):
    return not (math.isinf(x) or math.isnan(x))


# ---------------------------------------------------------------------------
# constants
# ---------------------------------------------------------------------------

WINDOW_LEVELS = (4, 8, 12, 16, 24, 32, 64, 128)

# 32 / (16 + i) rounded to four decimals, i = 0 .. 16
ZOOM_TABLE = (2.0, 1.8824, 1.7778, 1.6842, 1.6, 1.5238, 1.4545, 1.3913,
              1.3333, 1.28, 1.2308, 1.1852, 1.1429, 1.1034, 1.0667, 1.0323,
              1.0)

REDUCE_KERNEL = (
    (3, 13, 20, 13, 3),
    (13, 64, 102, 64, 13),
    (20, 102, 164, 102, 20),
    (13, 64, 102, 64, 13),
    (3, 13, 20, 13, 3),
)

DEGREES_PER_RADIAN = 57.29577951
HALF_DEGREE = 0.5 * 0.01745329251994   # radians
UPDATE_LIMIT = 1048576.0               # 2^20: bound on a translation update
TWO_POW_31 = 2147483648


def weight_row(n):
    """Path weights for window n: 1 .. n/2, -n/2 .. -1, then zeros to 128."""
    row = []
    for k in range(128):
        if k < n // 2:
            row.append(k + 1)
        elif k < n:
            row.append(k - n)
        else:
            row.append(0)
    return row


WEIGHT_TABLE = [weight_row(n) for n in WINDOW_LEVELS]
LEVEL_INDEX = {n: r for r, n in enumerate(WINDOW_LEVELS)}


def snap_window(n):
    """A window that is not one of the eight levels goes to the nearest
    level; a tie goes to the smaller one."""
    if n in LEVEL_INDEX:
        return n
    best = None
    for level in WINDOW_LEVELS:
        if best is None or abs(n - level) < abs(n - best):
            best = level
    return best


# ---------------------------------------------------------------------------
# records
# ---------------------------------------------------------------------------


class MotionEstimate:
    __slots__ = ('dx', 'dy', 'angle')

    def __init__(self, dx=0, dy=0, angle=0.0):
        self.dx = dx
        self.dy = dy
        self.angle = angle


class Matrix:
    """Packed 2-D int image; cols/rows may shrink below the allocation."""
    __slots__ = ('data', 'cols', 'rows')

    def __init__(self, width, height):
        self.cols = width
        self.rows = height
        self.data = [0] * (width * height)


class GaussianPyramidCalcParams:
    """One pyramid level: previous and current image and the level result."""

    def __init__(self, width, height):
        self.width = width
        self.height = height
        self.previous = Matrix(width, height)
        self.current = Matrix(width, height)
        self.dx = 0
        self.dy = 0
        self.angle = 0.0


def pyramid_sizes(roi_w, roi_h):
    """Sizes of the pyramid levels for a region of roi_w x roi_h."""
    sizes = []
    w, h = roi_w, roi_h
    while True:
        sizes.append((w, h))
        w = cdiv(w - 3, 2) - 4
        h = cdiv(h - 3, 2) - 4
        if not (len(sizes) <= 4 and w >= 80 and h >= 80):
            break
    return sizes


# ---------------------------------------------------------------------------
# 2x2 / 3x3 inverses of the normal equations
# ---------------------------------------------------------------------------


def invert2x2(sums):
    """Inverse of [[a, b], [b, d]] given (a, b, b, d); row-major 4 doubles."""
    a, b, _, d = sums
    row0_zero = (a == 0 and b == 0)
    row1_zero = (b == 0 and d == 0)
    out = [0.0, 0.0, 0.0, 0.0]
    if row0_zero and row1_zero:
        return out
    if row1_zero:
        out[0] = 1.0 / float(a)
        return out
    if row0_zero:
        out[3] = 1.0 / float(d)
        return out
    det = float(a) * float(d) - float(b) * float(b)
    if det == 0.0:
        return out
    out[0] = float(d) / det
    out[1] = -float(b) / det
    out[2] = -float(b) / det
    out[3] = float(a) / det
    return out


def invert3x3(sums):
    """Inverse of [[v, u, w], [u, s, t], [w, t, z]] given (Stt, Stx, Sty,
    Sxx, Sxy, Syy); row-major 9 doubles."""
    v, u, w, s, t, z = sums
    B = 1
    if any(x > TWO_POW_31 for x in (v, u, w, s, t, z)):
        v, u, w, s, t, z = (x >> 10 for x in (v, u, w, s, t, z))
        B = 1024
    m = ((v, u, w), (u, s, t), (w, t, z))
    zero = (v == 0 and u == 0 and w == 0,
            u == 0 and s == 0 and t == 0,
            w == 0 and t == 0 and z == 0)
    rows = [r for r in range(3) if not zero[r]]
    out = [0.0] * 9
    n = len(rows)
    if n == 0:
        return out
    if n == 1:
        r = rows[0]
        out[r * 3 + r] = 1.0 / float(m[r][r] * B)
        return out
    if n == 2:
        r0, r1 = rows
        p, q, r = m[r0][r0], m[r0][r1], m[r1][r1]
        det = float(p) * float(r) - float(q) * float(q)
        if det == 0.0:
            return out
        out[r0 * 3 + r0] = float(r) / (det * B)
        out[r0 * 3 + r1] = -float(q) / (det * B)
        out[r1 * 3 + r0] = -float(q) / (det * B)
        out[r1 * 3 + r1] = float(p) / (det * B)
        return out
    sv = wrap64(s * v)
    tu = wrap64(t * u)
    wu = wrap64(w * u)
    sw = wrap64(s * w)
    tt = wrap64(t * t)
    zu = wrap64(z * u)
    det = (float(z) * float(sv) + float(tu) * float(w) + float(wu) * float(t)
           - float(sw) * float(w) - float(tt) * float(v) - float(zu) * float(u))
    if det == 0.0:
        return out
    dB = det * B
    c00 = wrap64(wrap64(z * s) - wrap64(t * t))
    c01 = wrap64(wrap64(t * w) - wrap64(z * u))
    c02 = wrap64(wrap64(t * u) - wrap64(s * w))
    c11 = wrap64(wrap64(z * v) - wrap64(w * w))
    c12 = wrap64(wrap64(w * u) - wrap64(t * v))
    c22 = wrap64(wrap64(s * v) - wrap64(u * u))
    out[0] = float(c00) / dB
    out[1] = out[3] = float(c01) / dB
    out[2] = out[6] = float(c02) / dB
    out[4] = float(c11) / dB
    out[5] = out[7] = float(c12) / dB
    out[8] = float(c22) / dB
    return out


# ---------------------------------------------------------------------------
# rotation kernels
# ---------------------------------------------------------------------------


class RotationTables:
    """TC / TS for one angle on a w x h level, with the offsets Kx, Ky."""

    def __init__(self, theta, w, h, wide):
        if wide:
            P = 31
            S = TWO_POW_31
            c = wrap64(int(math.cos(theta) * S))
            s = wrap64(int(math.sin(theta) * S))
            wrap = wrap64
        else:
            P = 21
            S = 1 << P
            c = wrap32(int(math.cos(theta) * S))
            s = wrap32(int(math.sin(theta) * S))
            wrap = wrap32
        n = max(w, h)
        self.TC = [wrap(2 * k * c) for k in range(n + 1)]
        self.TS = [wrap(2 * k * s) for k in range(n + 1)]
        self.P = P
        # exact values (a wider type where a 32-bit intermediate could leave
        # the int range)
        self.Kx = (self.TC[w - 1] >> 1) - (self.TS[h - 1] >> 1) - ((w - 1) << P)
        self.Ky = (self.TS[w - 1] >> 1) + (self.TC[h - 1] >> 1) - ((h - 1) << P)


def _kernel_is_wide(w, h):
    return w >= 400 or h >= 400


def rotate_level(src, out, mask, w, h, angle):
    """Current image rotated by angle (degrees) about the level centre,
    bilinear; invalid positions are marked -1 in mask."""
    wide = _kernel_is_wide(w, h)
    theta = angle / DEGREES_PER_RADIAN
    tb = RotationTables(theta, w, h, wide)
    TC, TS, Kx, Ky = tb.TC, tb.TS, tb.Kx, tb.Ky
    sh = tb.P - 8
    wm1, hm1 = w - 1, h - 1
    for y in range(h):
        tsy = TS[y]
        tcy = TC[y]
        base = y * w
        for x in range(w):
            X = (TC[x] - tsy - Kx) >> sh
            Y = (tcy + TS[x] - Ky) >> sh
            xi = X >> 9
            yi = Y >> 9
            if wide:
                xi = wrap32(xi)
                yi = wrap32(yi)
            if X < 0 or xi >= wm1 or Y < 0 or yi >= hm1:
                mask[base + x] = -1
                continue
            fx = X & 511
            fy = Y & 511
            o = yi * w + xi
            a00 = src[o]
            a01 = src[o + 1]
            a10 = src[o + w]
            a11 = src[o + w + 1]
            top = a00 * 512 + (a01 - a00) * fx
            bottom = a10 * 512 + (a11 - a10) * fx
            V = top * 512 + (bottom - top) * fy
            out[base + x] = V >> 18


def rotation_derivative(src, out, mask, angle, w, h):
    """Image at angle - 0.5 deg minus image at angle + 0.5 deg (bilinear
    sums, difference before the shift); invalid positions marked -1."""
    wide = _kernel_is_wide(w, h)
    theta = angle / DEGREES_PER_RADIAN
    tp = RotationTables(theta + HALF_DEGREE, w, h, wide)
    tm = RotationTables(theta - HALF_DEGREE, w, h, wide)
    TCp, TSp, Kxp, Kyp = tp.TC, tp.TS, tp.Kx, tp.Ky
    TCm, TSm, Kxm, Kym = tm.TC, tm.TS, tm.Kx, tm.Ky
    sh = tp.P - 8
    wm1, hm1 = w - 1, h - 1
    for y in range(h):
        base = y * w
        tspy, tcpy = TSp[y], TCp[y]
        tsmy, tcmy = TSm[y], TCm[y]
        for x in range(w):
            Xp = (TCp[x] - tspy - Kxp) >> sh
            Yp = (tcpy + TSp[x] - Kyp) >> sh
            Xm = (TCm[x] - tsmy - Kxm) >> sh
            Ym = (tcmy + TSm[x] - Kym) >> sh
            xip, yip = Xp >> 9, Yp >> 9
            xim, yim = Xm >> 9, Ym >> 9
            if wide:
                xip, yip = wrap32(xip), wrap32(yip)
                xim, yim = wrap32(xim), wrap32(yim)
            if (Xp < 0 or xip >= wm1 or Yp < 0 or yip >= hm1 or
                    Xm < 0 or xim >= wm1 or Ym < 0 or yim >= hm1):
                mask[base + x] = -1
                continue
            fx = Xp & 511
            fy = Yp & 511
            o = yip * w + xip
            a00 = src[o]
            a01 = src[o + 1]
            a10 = src[o + w]
            a11 = src[o + w + 1]
            top = a00 * 512 + (a01 - a00) * fx
            bottom = a10 * 512 + (a11 - a10) * fx
            Vp = top * 512 + (bottom - top) * fy
            fx = Xm & 511
            fy = Ym & 511
            o = yim * w + xim
            a00 = src[o]
            a01 = src[o + 1]
            a10 = src[o + w]
            a11 = src[o + w + 1]
            top = a00 * 512 + (a01 - a00) * fx
            bottom = a10 * 512 + (a11 - a10) * fx
            Vm = top * 512 + (bottom - top) * fy
            out[base + x] = (Vm - Vp) >> 18


# ---------------------------------------------------------------------------
# motion estimation helpers
# ---------------------------------------------------------------------------


def build_mask(mask, mask2, dx, dy, w, h):
    """mask2(x, y) = 0 when the pixel, displaced by (dx, dy) and one more
    pixel in the displacement's direction, stays inside and is valid in
    mask; -1 otherwise."""
    sx = 1 if dx > 0 else -1
    sy = 1 if dy > 0 else -1
    # x range satisfying rule 1 and the u part of rule 2
    x_lo = 2 if sx == 1 else 0
    x_hi = w if sx == 1 else w - 2            # exclusive
    x_lo = max(x_lo, -dx - sx)                # u >= 0
    x_hi = min(x_hi, w - 1 - dx - sx)         # u < w - 1
    for y in range(h):
        base = y * w
        if sy == 1:
            y_ok = y >= 2
        else:
            y_ok = y <= h - 3
        v = y + dy + sy
        if y_ok and 0 <= v < h - 1 and x_lo < x_hi:
            mask2[base:base + x_lo] = [-1] * x_lo
            src0 = v * w + x_lo + dx + sx
            seg = mask[src0:src0 + (x_hi - x_lo)]
            mask2[base + x_lo:base + x_hi] = [0 if m != -1 else -1 for m in seg]
            mask2[base + x_hi:base + w] = [-1] * (w - x_hi)
        else:
            mask2[base:base + w] = [-1] * w


def _valid_runs(mask2, start, stop):
    """Half-open index runs within [start, stop) whose mask2 entry is not -1."""
    i = start
    while i < stop:
        if mask2[i] == -1:
            i += 1
            continue
        try:
            j = mask2.index(-1, i, stop)
        except ValueError:
            j = stop
        yield i, j
        i = j


def _sum_products(a, b):
    return sum(map(operator.mul, a, b))


def _clamp_update(u):
    if not is_finite(u):
        u = 0.0
    if u > UPDATE_LIMIT:
        u = UPDATE_LIMIT
    elif u < -UPDATE_LIMIT:
        u = -UPDATE_LIMIT
    return u


def _finite_or_zero(u):
    return u if is_finite(u) else 0.0


def _sign3(u):
    if u > 0:
        return 1
    if u < 0:
        return -1
    return 0


def _sign2(u):
    return 1 if u > 0 else -1


def _step(sign, u):
    return sign * int(math.ceil(abs(u)))


# ---------------------------------------------------------------------------
# the engine
# ---------------------------------------------------------------------------


class StabilizeVideoKernel:
    def __init__(self):
        self.pass_through = False
        self.initialized = False
        self.width = 0
        self.height = 0
        self.stride = 0
        self.frame_size = 0
        self.roi = (0, 0, 0, 0)
        self.coefficients = 1
        self.quality = 0
        self.window = 128
        self.delay = 0
        self.weights = None
        self.fill_color = (0, 0, 0)
        self.margin_x = 0
        self.margin_y = 0
        self.interpolation = 1
        self.clipping = 0
        self.zoom = 0
        self.rc_output = (0, 0, 0, 0)
        self.frame = None
        self.offsets = None
        self.fill_row = None
        self.frame_queue = collections.deque()
        self.pyramid = []
        self.levels = 0
        self.motion_history = collections.deque()
        self.work_mask = None
        self.work_mask2 = None
        self.work_rotated = None
        self.work_derivative = None
        # instrumentation for the motion log and the drain
        self.last_estimate = None
        self.last_correction = None
        self.received = 0
        self.emitted = 0

    # -- lifecycle ---------------------------------------------------------

    def initialize(self, width, height, roi, coefficients, quality, window,
                   fill_color, margin_x, margin_y, interpolation, clipping):
        self.pass_through = False
        if self.initialized:
            self.uninitialize()
        if not self.is_roi_valid(roi, width, height):
            self.pass_through = True
            self.initialized = True
            return True
        if not (0 <= margin_x < width // 2 and 0 <= margin_y < height // 2):
            return False
        if clipping not in (0, 1, 2):
            return False
        self.roi = tuple(roi)
        self.width = width
        self.height = height
        self.stride = 3 * width + row_pad(width)
        self.frame_size = self.stride * height
        self.window = snap_window(window)
        self.delay = self.window // 2 + 1
        self.coefficients = coefficients
        self.quality = quality
        self.fill_color = tuple(fill_color)
        self.margin_x = margin_x
        self.margin_y = margin_y
        self.interpolation = interpolation
        self.clipping = clipping
        self.weights = WEIGHT_TABLE[LEVEL_INDEX[self.window]]
        if clipping == 2:
            self.rc_output = (0, 0, width, height)
        else:
            self.rc_output = (margin_x, margin_y, width - margin_x,
                              height - margin_y)
        self.allocate_buffers()
        self.zoom = self.compute_zoom()
        self.initialized = True
        return True

    @staticmethod
    def is_roi_valid(roi, width, height):
        left, top, right, bottom = roi
        if right <= left or bottom <= top:
            return False
        return (0 <= left <= width and 0 <= right <= width and
                0 <= top <= height and 0 <= bottom <= height)

    def allocate_buffers(self):
        W, H = self.width, self.height
        self.offsets = [[y * self.stride + 3 * x for x in range(W)]
                        for y in range(H)]
        fill = bytearray(self.stride)
        b, g, r = self.fill_color
        for x in range(W):
            fill[3 * x] = b
            fill[3 * x + 1] = g
            fill[3 * x + 2] = r
        self.fill_row = fill
        left, top, right, bottom = self.roi
        roi_w, roi_h = right - left, bottom - top
        self.work_mask = [0] * (roi_w * roi_h)
        self.work_mask2 = [0] * (roi_w * roi_h)
        self.work_rotated = [0] * (roi_w * roi_h)
        self.work_derivative = [0] * (roi_w * roi_h)
        self.pyramid = [GaussianPyramidCalcParams(w, h)
                        for (w, h) in pyramid_sizes(roi_w, roi_h)]
        self.levels = len(self.pyramid)
        self.motion_history = collections.deque(
            MotionEstimate() for _ in range(self.window))
        self.frame_queue = collections.deque()
        self.received = 0
        self.emitted = 0

    def free_buffers(self):
        self.frame_queue = collections.deque()
        self.motion_history = collections.deque()
        self.offsets = None
        self.fill_row = None
        self.work_mask = self.work_mask2 = None
        self.work_rotated = self.work_derivative = None
        self.pyramid = []

    def uninitialize(self):
        if self.initialized:
            self.free_buffers()
            self.initialized = False

    def is_initialized(self):
        return self.initialized

    def reset_history(self):
        self.frame_queue = collections.deque()
        for rec in self.motion_history:
            rec.dx = 0
            rec.dy = 0
            rec.angle = 0.0
        self.received = 0
        self.emitted = 0

    # -- per frame ---------------------------------------------------------

    def process_frame(self, frame):
        """Runs one frame in place.  Returns (ok, no_output); no_output is
        None when the engine did not write it (pass-through, unconfigured)."""
        self.last_estimate = None
        self.last_correction = None
        if self.pass_through:
            return True, None
        if not self.initialized:
            return False, None
        self.frame = frame
        self.received += 1
        return True, self._step(estimate=True)

    def drain_frame(self, frame):
        """Hands out the next frame held in the delay line, as if further
        frames with zero motion had arrived.  Returns (ok, no_output)."""
        self.last_estimate = None
        self.last_correction = None
        if self.pass_through:
            return True, True
        if not self.initialized:
            return False, None
        if self.received == 0:
            return True, True
        if self.emitted >= self.received:
            self.reset_history()
            return True, True
        self.frame = frame
        while True:
            frame[:] = self.frame_queue[-1]
            if not self._step(estimate=False):
                return True, False

    def _step(self, estimate):
        """PushFrame .. RenderFrame; returns no_output."""
        self.push_frame()
        self.update_pyramid()
        if estimate:
            self.estimate_motion()
        else:
            self.append_zero_motion()
        if len(self.frame_queue) < self.delay:
            return True
        dx, dy, angle = self.compute_correction()
        self.last_correction = (dx, dy, angle)
        self.render_frame(dx, dy, angle)
        self.emitted += 1
        return False

    def push_frame(self):
        if len(self.frame_queue) < self.delay:
            buf = bytearray(self.frame_size)
        else:
            buf = self.frame_queue.popleft()
        buf[:] = self.frame[:self.frame_size]
        self.frame_queue.append(buf)

    def append_zero_motion(self):
        if len(self.frame_queue) < 2:
            return
        rec = self.motion_history.popleft()
        rec.dx = 0
        rec.dy = 0
        rec.angle = 0.0
        self.motion_history.append(rec)

    # -- pyramid -----------------------------------------------------------

    def update_pyramid(self):
        for lvl in self.pyramid:
            lvl.previous, lvl.current = lvl.current, lvl.previous
        self.extract_grey(self.frame_queue[-1], self.roi,
                          self.pyramid[0].current.data)
        for k in range(1, self.levels):
            lo = self.pyramid[k - 1]
            self.reduce_level(lo.current.data, lo.width, lo.height,
                              self.pyramid[k].current.data)
        lvl0 = self.pyramid[0]
        if (self.quality == 1 and lvl0.width >= 150 and lvl0.height >= 150
                and self.levels >= 2):
            w, h = lvl0.width, lvl0.height
            w2, h2 = w // 2, h // 2
            data = lvl0.current.data
            for r in range(h2):
                src = ((h - h2) // 2 + r) * w + (w - w2) // 2
                data[r * w2:r * w2 + w2] = data[src:src + w2]
            lvl0.current.cols = w2
            lvl0.current.rows = h2

    def extract_grey(self, frame, roi, out):
        left, top, right, bottom = roi
        H = self.height
        stride = self.stride
        pos = 0
        n = right - left
        for m in range(H - bottom, H - top):
            row = frame[m * stride + 3 * left:m * stride + 3 * right]
            out[pos:pos + n] = [b0 + b1 + 2 * b2 for b0, b1, b2 in
                                zip(row[0::3], row[1::3], row[2::3])]
            pos += n

    @staticmethod
    def reduce_level(inp, w, h, out):
        """5x5 reduction: out(r, c) = (sum K(a, b) in(6+2r+a, 6+2c+b)) >> 10.
        Integer sums are exact, so the kernel is applied as three horizontal
        5-tap rows combined vertically."""
        ow = cdiv(w - 3, 2) - 4
        oh = cdiv(h - 3, 2) - 4
        k_outer, k_inner, k_centre = REDUCE_KERNEL[0], REDUCE_KERNEL[1], REDUCE_KERNEL[2]
        cache = {}

        def horizontal(y):
            got = cache.get(y)
            if got is not None:
                return got
            base = y * w
            taps = [inp[base + 6 + b:base + 6 + b + 2 * ow:2] for b in range(-2, 3)]
            res = []
            for kr in (k_outer, k_inner, k_centre):
                k0, k1, k2, k3, k4 = kr
                res.append([k0 * t0 + k1 * t1 + k2 * t2 + k3 * t3 + k4 * t4
                            for t0, t1, t2, t3, t4 in zip(*taps)])
            cache[y] = res
            return res

        for r in range(oh):
            yc = 6 + 2 * r
            rm2 = horizontal(yc - 2)[0]
            rm1 = horizontal(yc - 1)[1]
            r0 = horizontal(yc)[2]
            rp1 = horizontal(yc + 1)[1]
            rp2 = horizontal(yc + 2)[0]
            out[r * ow:(r + 1) * ow] = [(a + b + c + d + e) >> 10 for a, b, c, d, e
                                        in zip(rm2, rm1, r0, rp1, rp2)]
            for old in (yc - 2, yc - 1):
                cache.pop(old, None)

    # -- motion estimation -------------------------------------------------

    def estimate_motion(self):
        if len(self.frame_queue) < 2:
            return
        q = self.quality
        L = self.levels
        if q == 2:
            c = 1 if L >= 2 else L - 1
        elif q == 3:
            c = 2 if L >= 3 else L - 1
        else:
            c = 0
        for k in range(L - 1, c - 1, -1):
            self.estimate_level(k)
        rec = self.motion_history.popleft()
        lvl = self.pyramid[c]
        rec.dx = lvl.dx
        rec.dy = lvl.dy
        rec.angle = lvl.angle
        if c >= 1:
            rec.dx = wrap32(rec.dx * (1 << (c - 1)))
            rec.dy = wrap32(rec.dy * (1 << (c - 1)))
        self.motion_history.append(rec)
        self.last_estimate = (rec.dx, rec.dy, rec.angle)

    def estimate_level(self, k):
        if self.coefficients == 0:
            self.estimate_translation(k)
        elif self.coefficients == 1:
            self.estimate_translation_rotation(k)

    def estimate_translation(self, k):
        lvl = self.pyramid[k]
        P = lvl.previous.data
        I = lvl.current.data
        w, h = lvl.previous.cols, lvl.previous.rows
        if k == self.levels - 1:
            dx = dy = 0
        else:
            up = self.pyramid[k + 1]
            dx, dy = up.dx, up.dy
        psx = psy = 0
        flips = 0
        it = 0
        mask, mask2 = self.work_mask, self.work_mask2
        n = w * h
        ux = uy = 0.0
        stepx = stepy = 0
        sx = sy = 0
        while it < 30:
            mask[0:n] = [0] * n
            mask2[0:n] = [0] * n
            self.build_mask(mask, mask2, dx, dy, w, h)
            Sxx = Sxy = Syy = bx = by = 0
            off = dy * w + dx
            for i0, i1 in _valid_runs(mask2, w, (h - 1) * w):
                j0, j1 = i0 + off, i1 + off
                Ij = I[j0:j1]
                e = [a - b for a, b in zip(P[i0:i1], Ij)]
                gx = [a - b for a, b in zip(I[j0 - 1:j1 - 1], I[j0 + 1:j1 + 1])]
                gy = [a - b for a, b in zip(I[j0 - w:j1 - w], I[j0 + w:j1 + w])]
                Sxx += _sum_products(gx, gx)
                Sxy += _sum_products(gx, gy)
                Syy += _sum_products(gy, gy)
                bx += _sum_products(gx, e)
                by += _sum_products(gy, e)
            Q = invert2x2((Sxx, Sxy, Sxy, Syy))
            fbx, fby = float(bx), float(by)
            ux = -2 * (Q[0] * fbx + Q[1] * fby)
            uy = -2 * (Q[2] * fbx + Q[3] * fby)
            ux = _clamp_update(ux)
            uy = _clamp_update(uy)
            sx = _sign3(ux)
            sy = _sign3(uy)
            stepx = _step(sx, ux)
            stepy = _step(sy, uy)
            if sx == -psx and sy == -psy:
                flips += 1
            dx += stepx
            dy += stepy
            psx, psy = sx, sy
            it += 1
            if flips >= 2:
                break
        self._store_translation_result(lvl, k, dx, dy, ux, uy, stepx, stepy,
                                       sx, sy)

    @staticmethod
    def _store_translation_result(lvl, k, dx, dy, ux, uy, stepx, stepy, sx, sy):
        if k == 0:
            lvl.dx = dx if abs(ux - stepx) <= 0.5 else dx - sx
            lvl.dy = dy if abs(uy - stepy) <= 0.5 else dy - sy
        else:
            lvl.dx = 2 * math.trunc((dx - stepx) + ux)
            lvl.dy = 2 * math.trunc((dy - stepy) + uy)

    def estimate_translation_rotation(self, k):
        lvl = self.pyramid[k]
        P = lvl.previous.data
        C = lvl.current.data
        w, h = lvl.previous.cols, lvl.previous.rows
        if k == self.levels - 1:
            dx = dy = 0
            t = 0.0
        else:
            up = self.pyramid[k + 1]
            dx, dy, t = up.dx, up.dy, up.angle
        pst = psx = psy = 0
        flips = 0
        it = 0
        mask, mask2 = self.work_mask, self.work_mask2
        I, D = self.work_rotated, self.work_derivative
        n = w * h
        ux = uy = ut = 0.0
        stepx = stepy = 0
        sx = sy = 0
        t_before = t
        while it < 30:
            mask[0:n] = [0] * n
            mask2[0:n] = [0] * n
            I[0:n] = [0] * n
            D[0:n] = [0] * n
            rotate_level(C, I, mask, w, h, t)
            rotation_derivative(C, D, mask, t, w, h)
            self.build_mask(mask, mask2, dx, dy, w, h)
            Stt = Stx = Sty = Sxx = Sxy = Syy = bt = bx = by = 0
            off = dy * w + dx
            for i0, i1 in _valid_runs(mask2, w, (h - 1) * w):
                j0, j1 = i0 + off, i1 + off
                e = [a - b for a, b in zip(P[i0:i1], I[j0:j1])]
                gx = [a - b for a, b in zip(I[j0 - 1:j1 - 1], I[j0 + 1:j1 + 1])]
                gy = [a - b for a, b in zip(I[j0 - w:j1 - w], I[j0 + w:j1 + w])]
                gt = D[j0:j1]
                Stt += _sum_products(gt, gt)
                Stx += _sum_products(gt, gx)
                Sty += _sum_products(gt, gy)
                Sxx += _sum_products(gx, gx)
                Sxy += _sum_products(gx, gy)
                Syy += _sum_products(gy, gy)
                bt += _sum_products(gt, e)
                bx += _sum_products(gx, e)
                by += _sum_products(gy, e)
            Q = invert3x3((Stt, Stx, Sty, Sxx, Sxy, Syy))
            fbt, fbx, fby = float(bt), float(bx), float(by)
            ut = -2 * (Q[0] * fbt + Q[1] * fbx + Q[2] * fby)
            ux = -2 * (Q[3] * fbt + Q[4] * fbx + Q[5] * fby)
            uy = -2 * (Q[6] * fbt + Q[7] * fbx + Q[8] * fby)
            ut = _finite_or_zero(ut)
            ux = _clamp_update(ux)
            uy = _clamp_update(uy)
            st = _sign2(ut)
            sx = _sign2(ux)
            sy = _sign2(uy)
            stepx = _step(sx, ux)
            stepy = _step(sy, uy)
            if st == -pst and sx == -psx and sy == -psy:
                flips += 1
            dx += stepx
            dy += stepy
            t_before = t
            t = t + ut
            pst, psx, psy = st, sx, sy
            it += 1
            if flips >= 2:
                break
        self._store_translation_result(lvl, k, dx, dy, ux, uy, stepx, stepy,
                                       sx, sy)
        if k >= 2:
            lvl.angle = 0.0
        else:
            lvl.angle = (t_before + t) / 2

    build_mask = staticmethod(build_mask)

    # -- path smoothing ----------------------------------------------------

    def compute_correction(self):
        N = self.window
        Sx = 0
        Sy = 0
        Sa = 0.0
        for i, rec in enumerate(self.motion_history):
            wgt = self.weights[N - 1 - i]
            Sa = Sa + float(wgt) * rec.angle
            Sx = wrap32(Sx + wrap32(wgt * rec.dx))
            Sy = wrap32(Sy + wrap32(wgt * rec.dy))
        angle = -(Sa / N)
        dx = math.trunc(float(Sx) / float(N))
        dy = math.trunc(float(Sy) / float(N))
        lim_h = math.trunc(f32(f32(float(self.height)) * f32(0.6)))
        lim_w = math.trunc(f32(f32(float(self.width)) * f32(0.6)))
        if abs(dy) >= lim_h:
            dy = 0
        if abs(dx) >= lim_w:
            dx = 0
        return dx, dy, angle

    # -- rendering ---------------------------------------------------------

    def compute_zoom(self):
        if self.clipping != 2:
            return 32
        W, H = self.width, self.height
        mx, my = self.margin_x, self.margin_y
        r = max(float(H) / float(H - 2 * my), float(W) / float(W - 2 * mx))
        best = 2.0
        index = 0
        for i in range(17):
            d = abs(r - ZOOM_TABLE[i])
            if d < best:
                best = d
                index = i
        return 16 + index

    def render_frame(self, dx, dy, angle):
        S = self.frame_queue[0]
        D = self.frame
        if angle == 0.0 and self.clipping == 0:
            self.shift_frame(S, D, dx, dy)
        else:
            self.warp_frame(S, D, dx, dy, angle)
        self.clip_frame(D)

    def shift_frame(self, S, D, dx, dy):
        W, H, stride, size = self.width, self.height, self.stride, self.frame_size
        if dx >= 0 and dy >= 0:
            n = size - (dy * stride + 3 * dx)
            o = dy * stride + 3 * dx
            D[o:o + n] = S[0:n]
        elif dx > 0 and dy < 0:
            n = size - (-dy) * stride
            D[3 * dx:3 * dx + n] = S[(-dy) * stride:(-dy) * stride + n]
        elif dx < 0 and dy > 0:
            n = size - dy * stride
            D[dy * stride:dy * stride + n] = S[3 * (-dx):3 * (-dx) + n]
        else:
            o = (-dy) * stride + 3 * (-dx)
            n = size - o
            D[0:n] = S[o:o + n]
        fill = self.fill_row
        if dy > 0:
            for y in range(dy):
                D[y * stride:(y + 1) * stride] = fill
        elif dy < 0:
            for y in range(H + dy, H):
                D[y * stride:(y + 1) * stride] = fill
        if dx > 0:
            for y in range(H):
                D[y * stride:y * stride + 3 * dx] = fill[0:3 * dx]
        elif dx < 0:
            for y in range(H):
                a = y * stride + 3 * (W + dx)
                D[a:a + 3 * (-dx)] = fill[3 * (W + dx):3 * W]

    def warp_frame(self, S, D, dx, dy, angle):
        W, H, stride = self.width, self.height, self.stride
        Z = self.zoom
        wide = W >= 400 or H >= 400
        P = 31 if wide else 15
        wrap = wrap64 if wide else wrap32
        A = 1 << P
        theta = angle / DEGREES_PER_RADIAN
        c = wrap(wrap(int(math.cos(theta) * A)) * Z)
        s = wrap(wrap(int(math.sin(theta) * A)) * Z)
        tx = wrap(int(float(dx) * (32 / Z) * Z) * (1 << (P + 1)))
        ty = wrap(int(float(dy) * (32 / Z) * Z) * (1 << (P + 1)))
        M = max(W, H)
        RC = [wrap(2 * k * c) for k in range(M + 1)]
        RS = [wrap(2 * k * s) for k in range(M + 1)]
        X0 = (RC[W - 1] >> 1) - (RS[H - 1] >> 1) - W * (1 << (P + 5)) + tx
        Y0 = (RC[H - 1] >> 1) + (RS[W - 1] >> 1) - H * (1 << (P + 5)) + ty
        sh_int = P + 6
        sh_frac = P - 3
        fb, fg, fr = self.fill_color
        nearest = (self.interpolation == 0)
        left, top, right, bottom = self.rc_output
        offsets = self.offsets
        wm1, hm1 = W - 1, H - 1
        for j in range(top, bottom):
            rsj = RS[j]
            rcj = RC[j]
            orow = offsets[j]
            for k in range(left, right):
                xs = RC[k] - rsj - X0
                ys = RS[k] + rcj - Y0
                u = xs >> sh_int
                v = ys >> sh_int
                o = orow[k]
                if u < 0 or u >= wm1 or v < 0 or v >= hm1:
                    D[o] = fb
                    D[o + 1] = fg
                    D[o + 2] = fr
                    continue
                fx = (xs >> sh_frac) & 511
                fy = (ys >> sh_frac) & 511
                if nearest:
                    a = 1 if fx >= 255 else 0
                    b = 1 if fy >= 255 else 0
                    so = (v + b) * stride + 3 * (u + a)
                    D[o] = S[so]
                    D[o + 1] = S[so + 1]
                    D[o + 2] = S[so + 2]
                else:
                    s00 = v * stride + 3 * u
                    s10 = s00 + 3
                    s01 = s00 + stride
                    s11 = s01 + 3
                    for ch in range(3):
                        p00 = S[s00 + ch]
                        p10 = S[s10 + ch]
                        p01 = S[s01 + ch]
                        p11 = S[s11 + ch]
                        t = p00 * 512 + (p10 - p00) * fx
                        q = p01 * 512 + (p11 - p01) * fx
                        D[o + ch] = ((t * 512 + (q - t) * fy) >> 18) & 0xFF

    def clip_frame(self, D):
        W, H, stride = self.width, self.height, self.stride
        mx, my = self.margin_x, self.margin_y
        fill = self.fill_row
        if self.clipping == 0:
            for y in list(range(0, my)) + list(range(H - my, H)):
                D[y * stride:(y + 1) * stride] = fill
            if mx > 0:
                for y in range(H):
                    D[y * stride:y * stride + 3 * mx] = fill[0:3 * mx]
                    a = y * stride + 3 * (W - mx)
                    D[a:a + 3 * mx] = fill[3 * (W - mx):3 * W]
        elif self.clipping == 1:
            w2 = W - 2 * mx
            h2 = H - 2 * my
            stride2 = 3 * w2 + row_pad(w2)
            for r in range(h2):
                src = (my + r) * stride + 3 * mx
                D[r * stride2:r * stride2 + 3 * w2] = D[src:src + 3 * w2]

    def output_geometry(self):
        """(width, height, stride) of the frame an output call leaves."""
        if self.clipping == 1 and not self.pass_through:
            w2 = self.width - 2 * self.margin_x
            h2 = self.height - 2 * self.margin_y
            return w2, h2, 3 * w2 + row_pad(w2)
        return self.width, self.height, 3 * self.width + row_pad(self.width)


# ---------------------------------------------------------------------------
# settings binding helpers
# ---------------------------------------------------------------------------


def normalize_roi(rect, width, height):
    left, top, right, bottom = (max(0, v) for v in rect)
    if right < left:
        left, right = right, left
    if bottom < top:
        top, bottom = bottom, top
    if left == right:
        if left <= 0:
            right += 1
        else:
            left -= 1
    if top == bottom:
        if top <= 0:
            bottom += 1
        else:
            top -= 1
    il, it = max(left, 0), max(top, 0)
    ir, ib = min(right, width), min(bottom, height)
    if ir <= il or ib <= it:
        return (0, 0, 0, 0)
    return (il, it, ir, ib)


def clamp_margins(mx, my, width, height):
    if mx >= width // 2:
        mx = width // 2 - 1
    if my >= height // 2:
        my = height // 2 - 1
    if mx < 0:
        mx = 0
    if my < 0:
        my = 0
    return mx, my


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
