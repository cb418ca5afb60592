"""Rotation kernels: a pyramid image rotated about its centre in fixed
point, and its change per degree.
"""

import math

from .constants import DEGREES_PER_RADIAN, HALF_DEGREE, TWO_POW_31
from .fixedpoint import wrap32, wrap64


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
