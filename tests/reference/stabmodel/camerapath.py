"""Camera path smoothing: the window levels, their path weights, and the
correction of the frame in the middle of the motion history.
"""

import math

from .fixedpoint import wrap32, f32


WINDOW_LEVELS = (4, 8, 12, 16, 24, 32, 64, 128)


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


class PathStage:
    """The path smoothing step of StabilizeVideoKernel."""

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
