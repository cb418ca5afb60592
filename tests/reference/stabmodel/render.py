"""Rendering: the frame moved by the correction (block shift or fixed-point
warp, nearest or bilinear), then the clipping.
"""

import math

from .constants import DEGREES_PER_RADIAN
from .fixedpoint import wrap32, wrap64, row_pad


# 32 / (16 + i) rounded to four decimals, i = 0 .. 16
ZOOM_TABLE = (2.0, 1.8824, 1.7778, 1.6842, 1.6, 1.5238, 1.4545, 1.3913,
              1.3333, 1.28, 1.2308, 1.1852, 1.1429, 1.1034, 1.0667, 1.0323,
              1.0)


class RenderStage:
    """The rendering step of StabilizeVideoKernel."""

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
