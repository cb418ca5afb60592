"""The least-squares steps of the motion estimation: inverses of the
normal equations, the valid-pixel mask and the update steps.
"""

import math
import operator

from .constants import TWO_POW_31, UPDATE_LIMIT
from .fixedpoint import wrap64, is_finite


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
