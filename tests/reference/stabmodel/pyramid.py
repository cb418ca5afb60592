"""The grey-level pyramid of the region of interest: grey extraction, the
5x5 reduction and the centre cut of quality 1.
"""

from .fixedpoint import cdiv


REDUCE_KERNEL = (
    (3, 13, 20, 13, 3),
    (13, 64, 102, 64, 13),
    (20, 102, 164, 102, 20),
    (13, 64, 102, 64, 13),
    (3, 13, 20, 13, 3),
)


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


class PyramidStage:
    """The pyramid step of StabilizeVideoKernel."""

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
