/*
 * Computes, one pixel at a time, a rotated image, its derivative by angle, the masks of usable
 * pixels and the sums of gradient products over them. Rotation and derivative share fixed-point
 * tables that are rebuilt in the caller's RotationTables on every call, and both mark unusable
 * pixels with -1 in one mask. BuildMask turns that mask into a second one for a displacement (dx,
 * dy), and AccumulateMasked sums over the pixels this second mask leaves open. Both need the same
 * displacement, because the second mask is what keeps the reads within the image.
 */
#include "reference_kernels.h"

#include "internal/rotationkernels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

namespace reference {
namespace {

using vstab::kRotationWideThreshold;

constexpr double kDegreesPerRadian = 57.29577951;
// The derivative is taken between half a degree more and half a degree less, so it spans one whole
// degree.
constexpr double kHalfDegree = 0.5 * 0.01745329251994;  // radians

// Fixed-point layout of one variant. Positions are computed in 64 bits in both:
// in the 32-bit variant a sum of two table entries may leave the int range
// near 45 degrees although the position itself fits, and the wider type gives
// that exact position.
struct Variant {
    int precision;  // fractional bits P
    bool narrow;    // table entries are 32-bit values
};

Variant VariantFor(int w, int h) {
    // Both sides must lie below the threshold; one side equal to it already selects the wide
    // layout.
    if (w < kRotationWideThreshold && h < kRotationWideThreshold) return {21, true};
    return {31, false};
}

// cos and sin of the angle scaled by 2^P, truncated toward zero.
void ScaledCosSin(double radians, Variant variant, int64_t* c, int64_t* s) {
    // At angle 0 the cosine becomes 2^P itself. 2^21 fits in 32 bits, but 2^31 doesn't, so the
    // wide variant needs the 64-bit conversion.
    const double scale = std::ldexp(1.0, variant.precision);
    if (variant.narrow) {
        *c = static_cast<int32_t>(std::cos(radians) * scale);
        *s = static_cast<int32_t>(std::sin(radians) * scale);
    } else {
        *c = static_cast<int64_t>(std::cos(radians) * scale);
        *s = static_cast<int64_t>(std::sin(radians) * scale);
    }
}

// The tables of doubled multiples 2k * c and 2k * s for k = 0 .. max(w, h),
// and the offsets that put the rotation centre at ((w - 1) / 2, (h - 1) / 2).
struct Rotation {
    const int64_t* tc;
    const int64_t* ts;
    int64_t kx;
    int64_t ky;
    int shift;  // P - 8: leaves 9 fractional bits
};

Rotation BuildRotation(double radians, int w, int h, Variant variant, int64_t* tc, int64_t* ts) {
    int64_t c, s;
    ScaledCosSin(radians, variant, &c, &s);
    // x and y each index both tables, so the longer side sets the length. Each caller's table
    // needs room for max(w, h) + 1 entries.
    const int count = std::max(w, h) + 1;
    for (int k = 0; k < count; ++k) {
        tc[k] = 2 * static_cast<int64_t>(k) * c;
        ts[k] = 2 * static_cast<int64_t>(k) * s;
    }
    const int p = variant.precision;
    Rotation rotation;
    rotation.tc = tc;
    rotation.ts = ts;
    // The entries are even, so halving them is exact. At angle 0 both offsets are 0, as the first
    // terms cancel against (w - 1) << p and (h - 1) << p.
    rotation.kx = (tc[w - 1] >> 1) - (ts[h - 1] >> 1) - (static_cast<int64_t>(w - 1) << p);
    rotation.ky = (ts[w - 1] >> 1) + (tc[h - 1] >> 1) - (static_cast<int64_t>(h - 1) << p);
    rotation.shift = p - 8;
    return rotation;
}

// Source position of output pixel (x, y) with 9 fractional bits.
struct Position {
    int64_t x;
    int64_t y;
};

// Table entries are doubled, so the shift by P - 8 leaves 9 fractional bits: at angle 0, x = 5
// gives 5 * 512 = 2560. Rounding down keeps a position just left of 0 negative, so IsValid rejects
// it.
inline Position SourceOf(const Rotation& r, int x, int y) {
    return {(r.tc[x] - r.ts[y] - r.kx) >> r.shift, (r.tc[y] + r.ts[x] - r.ky) >> r.shift};
}

// The interpolation also reads the next column and row, so the whole part must stay below w - 1
// and h - 1. Even at angle 0 the last column and row are therefore invalid.
inline bool IsValid(Position p, int w, int h) {
    return p.x >= 0 && static_cast<int32_t>(p.x >> 9) < w - 1 && p.y >= 0 &&
           static_cast<int32_t>(p.y >> 9) < h - 1;
}

// The bilinear value at a valid position, times 2^18.
inline int BilinearSum(const int* in, int w, Position p) {
    const int xi = static_cast<int32_t>(p.x >> 9);
    const int yi = static_cast<int32_t>(p.y >> 9);
    const int fx = static_cast<int>(p.x & 511);
    const int fy = static_cast<int>(p.y & 511);
    const int* row = in + static_cast<ptrdiff_t>(yi) * w + xi;
    const int a00 = row[0], a01 = row[1], a10 = row[w], a11 = row[w + 1];
    // Each direction scales by 512. With 100 and 200 at fx = 256, top is 51200 + 25600 = 76800, or
    // 150 * 512.
    const int top = a00 * 512 + (a01 - a00) * fx;
    const int bottom = a10 * 512 + (a11 - a10) * fx;
    return top * 512 + (bottom - top) * fy;
}

}  // namespace

// Writes the mask only for invalid pixels and leaves their output untouched, so the caller has to
// clear both beforehand.
void RotateLevel(const int* in, int* out, int* mask, int w, int h, double angle,
                 const RotationTables& tables) {
    const Variant variant = VariantFor(w, h);
    const Rotation rotation = BuildRotation(angle / kDegreesPerRadian, w, h, variant, tables.cos, tables.sin);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const Position p = SourceOf(rotation, x, y);
            if (!IsValid(p, w, h)) {
                mask[i] = -1;
                continue;
            }
            out[i] = BilinearSum(in, w, p) >> 18;
        }
    }
}

void RotationDerivative(const int* in, int* out, int* mask, double angle, int w, int h,
                        const RotationTables& tables) {
    const Variant variant = VariantFor(w, h);
    const double radians = angle / kDegreesPerRadian;
    const Rotation plus = BuildRotation(radians + kHalfDegree, w, h, variant, tables.cos, tables.sin);
    // Both rotations are needed for every pixel, so the second one gets its own pair of tables.
    const Rotation minus = BuildRotation(radians - kHalfDegree, w, h, variant, tables.cos2, tables.sin2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const Position p = SourceOf(plus, x, y);
            const Position m = SourceOf(minus, x, y);
            // A difference needs both samples, so a pixel is masked as soon as one of them falls
            // outside.
            if (!IsValid(p, w, h) || !IsValid(m, w, h)) {
                mask[i] = -1;
                continue;
            }
            // Subtracts before shifting, so rounding happens once: 1.2 - 0.9 gives 0, while
            // rounding each value first would give 1.
            out[i] = (BilinearSum(in, w, m) - BilinearSum(in, w, p)) >> 18;
        }
    }
}

void RotateAndDifferentiateReference(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                     double angle, const RotationTables& tables) {
    const size_t bytes = sizeof(int) * static_cast<size_t>(w) * h;
    // Must come before the two calls, which only ever add -1. The mask then ends as the union of
    // both, so a masked pixel can still hold a rotated value.
    std::memset(mask, 0, bytes);
    std::memset(rotated, 0, bytes);
    std::memset(derivative, 0, bytes);
    RotateLevel(in, rotated, mask, w, h, angle, tables);
    RotationDerivative(in, derivative, mask, angle, w, h, tables);
}

void BuildMask(const int* mask, int* mask2, int dx, int dy, int w, int h) {
    // A displacement of 0 counts as negative. The mask is then looked up one pixel further in the
    // direction of the displacement.
    const int sx = dx > 0 ? 1 : -1;
    const int sy = dy > 0 ? 1 : -1;
    for (int y = 0; y < h; ++y) {
        const bool rowInside = sy == 1 ? y >= 2 : y <= h - 3;
        const int64_t v = static_cast<int64_t>(y) + dy + sy;
        for (int x = 0; x < w; ++x) {
            const int64_t u = static_cast<int64_t>(x) + dx + sx;
            // The range checks come first so that mask is read only inside the image. With w = 100
            // and dx = 3, x runs from 2 to 94, which keeps the displaced pixel and its left and
            // right neighbours inside.
            const bool inside = rowInside && (sx == 1 ? x >= 2 : x <= w - 3) && u >= 0 && u < w - 1 &&
                                v >= 0 && v < h - 1 && mask[v * w + u] != -1;
            mask2[static_cast<size_t>(y) * w + x] = inside ? 0 : -1;
        }
    }
}

NormalSums AccumulateMasked(const int* previous, const int* image, const int* derivative, const int* mask2, int dx,
                            int dy, int w, int h) {
    NormalSums sums;
    const ptrdiff_t displacement = static_cast<ptrdiff_t>(dy) * w + dx;
    const ptrdiff_t end = static_cast<ptrdiff_t>(h - 1) * w;
    for (ptrdiff_t i = w; i < end; ++i) {
        if (mask2[i] == -1) continue;
        const int* pixel = image + (i + displacement);
        const int e = previous[i] - pixel[0];
        // Left minus right, and above minus below on the next line, neither halved. The displaced
        // image is differentiated, not the previous one.
        const int gx = pixel[-1] - pixel[1];
        const int gy = pixel[-w] - pixel[w];
        // Without a derivative image the angle terms are skipped, and only the sums for the two
        // shifts are built.
        if (derivative) {
            const int gt = derivative[i + displacement];
            sums.tt += gt * gt;
            sums.tx += gt * gx;
            sums.ty += gt * gy;
            sums.bt += gt * e;
        }
        sums.xx += gx * gx;
        sums.xy += gx * gy;
        sums.yy += gy * gy;
        sums.bx += gx * e;
        sums.by += gy * e;
    }
    return sums;
}


}  // namespace reference
