"""Global motion estimation, coarse to fine over the pyramid: the
translation model and the translation-rotation model.
"""

import math

from .fixedpoint import wrap32
from .rotation import rotate_level, rotation_derivative
from .solver import (invert2x2, invert3x3, build_mask, _valid_runs, _sum_products, _clamp_update,
                     _finite_or_zero, _sign3, _sign2, _step)


class MotionStage:
    """The motion estimation step of StabilizeVideoKernel."""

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
        # frames without a picture in common: no camera motion between them
        if (rec.dx, rec.dy, rec.angle) != (0, 0, 0.0) and not self.level_shares_picture(c):
            rec.dx, rec.dy, rec.angle = 0, 0, 0.0
        self.motion_history.append(rec)
        self.last_estimate = (rec.dx, rec.dy, rec.angle)

    def level_shares_picture(self, k):
        """Whether the pixels that level k's normal sums visit at its
        estimate correlate (shares_picture), the current image moved and,
        with the rotation model, turned (on a sample of the rows); levels
        above 0 hold their result doubled."""
        return self._level_correlates(k, rotated=self.coefficients == 1)

    def _level_correlates(self, k, rotated):
        lvl = self.pyramid[k]
        P = lvl.previous.data
        C = lvl.current.data
        w, h = lvl.previous.cols, lvl.previous.rows
        dx = _halve(lvl.dx) if k >= 1 else lvl.dx
        dy = _halve(lvl.dy) if k >= 1 else lvl.dy
        n = w * h
        mask, mask2 = self.work_mask, self.work_mask2
        mask[0:n] = [0] * n
        mask2[0:n] = [0] * n
        image = C
        if rotated:
            image = self.work_rotated
            image[0:n] = [0] * n
            D = self.work_derivative
            D[0:n] = [0] * n
            rotate_level(C, image, mask, w, h, lvl.angle)
            rotation_derivative(C, D, mask, lvl.angle, w, h)
        self.build_mask(mask, mask2, dx, dy, w, h)
        off = dy * w + dx
        count = sp = sc = spp = scc = spc = 0
        for i0, i1 in _correlation_runs(mask2, w, h, dy, rotated):
            p = P[i0:i1]
            c = image[i0 + off:i1 + off]
            count += i1 - i0
            sp += sum(p)
            sc += sum(c)
            spp += _sum_products(p, p)
            scc += _sum_products(c, c)
            spc += _sum_products(p, c)
        return shares_picture(count, sp, sc, spp, scc, spc)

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


MIN_PICTURE_CORRELATION = 0.25
# the rotation model sums the first 8 rows of every 64 from the top of the
# rows its normal sums visit
ROTATION_SAMPLE_ROWS = 8
ROTATION_SAMPLE_PERIOD = 64


def _correlation_runs(mask2, w, h, dy, sampled):
    """The valid runs of the normal sums' rows, with `sampled` only those of
    the rotation model's sample of rows."""
    if not sampled:
        yield from _valid_runs(mask2, w, (h - 1) * w)
        return
    sy = 1 if dy > 0 else -1
    top = max(1, 2 if sy == 1 else 0, -dy - sy)
    for y in range(top, h - 1):
        if (y - top) % ROTATION_SAMPLE_PERIOD < ROTATION_SAMPLE_ROWS:
            yield from _valid_runs(mask2, y * w, (y + 1) * w)


def _halve(v):
    """v / 2 truncated toward zero, as C's division."""
    return -((-v) // 2) if v < 0 else v // 2


def shares_picture(count, sp, sc, spp, scc, spc):
    """The correlation coefficient of the paired pixels is above
    MIN_PICTURE_CORRELATION; every double operation in the engine's order."""
    n = float(count)
    p = float(sp)
    c = float(sc)
    covariance = n * float(spc) - p * c
    previous_variance = n * float(spp) - p * p
    current_variance = n * float(scc) - c * c
    k = MIN_PICTURE_CORRELATION
    return (covariance > 0.0 and
            covariance * covariance > ((k * k) * previous_variance) * current_variance)
