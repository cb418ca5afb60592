#include "rotationkernels.h"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <cstring>

namespace vstab {
namespace {

constexpr double kDegreesPerRadian = 57.29577951;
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
    if (w < kRotationWideThreshold && h < kRotationWideThreshold) return {21, true};
    return {31, false};
}

// cos and sin of the angle scaled by 2^P, truncated toward zero.
void ScaledCosSin(double radians, Variant variant, int64_t* c, int64_t* s) {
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
    const int count = std::max(w, h) + 1;
    for (int k = 0; k < count; ++k) {
        tc[k] = 2 * static_cast<int64_t>(k) * c;
        ts[k] = 2 * static_cast<int64_t>(k) * s;
    }
    const int p = variant.precision;
    Rotation rotation;
    rotation.tc = tc;
    rotation.ts = ts;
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

inline Position SourceOf(const Rotation& r, int x, int y) {
    return {(r.tc[x] - r.ts[y] - r.kx) >> r.shift, (r.tc[y] + r.ts[x] - r.ky) >> r.shift};
}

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
    const int top = a00 * 512 + (a01 - a00) * fx;
    const int bottom = a10 * 512 + (a11 - a10) * fx;
    return top * 512 + (bottom - top) * fy;
}

}  // namespace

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
    const Rotation minus = BuildRotation(radians - kHalfDegree, w, h, variant, tables.cos2, tables.sin2);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * w + x;
            const Position p = SourceOf(plus, x, y);
            const Position m = SourceOf(minus, x, y);
            if (!IsValid(p, w, h) || !IsValid(m, w, h)) {
                mask[i] = -1;
                continue;
            }
            out[i] = (BilinearSum(in, w, m) - BilinearSum(in, w, p)) >> 18;
        }
    }
}

void RotateAndDifferentiateReference(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                     double angle, const RotationTables& tables) {
    const size_t bytes = sizeof(int) * static_cast<size_t>(w) * h;
    std::memset(mask, 0, bytes);
    std::memset(rotated, 0, bytes);
    std::memset(derivative, 0, bytes);
    RotateLevel(in, rotated, mask, w, h, angle, tables);
    RotationDerivative(in, derivative, mask, angle, w, h, tables);
}

namespace {

// One rotation walked along a row: the unshifted source position of the
// current pixel, x advancing by one pixel per step. Equal to the table form
// (TC[x] - TS[y] - Kx, TC[y] + TS[x] - Ky): TC[k] = 2k * c exactly.
struct RowWalk {
    int64_t x, y;    // positions before the shift by P - 8
    int64_t dx, dy;  // per pixel: 2c and 2s
};

struct Turn {
    int64_t c, s, kx, ky;
};

Turn TurnOf(double radians, int w, int h, Variant variant) {
    Turn t;
    ScaledCosSin(radians, variant, &t.c, &t.s);
    const int p = variant.precision;
    // (TC[w - 1] >> 1) is (w - 1) * c: the doubled entries halve exactly.
    t.kx = (w - 1) * t.c - (h - 1) * t.s - (static_cast<int64_t>(w - 1) << p);
    t.ky = (w - 1) * t.s + (h - 1) * t.c - (static_cast<int64_t>(h - 1) << p);
    return t;
}

RowWalk StartOfRow(const Turn& t, int y) {
    return {-2 * y * t.s - t.kx, 2 * y * t.c - t.ky, 2 * t.c, 2 * t.s};
}

template <int Shift>
inline Position Shifted(const RowWalk& r) {
    return {r.x >> Shift, r.y >> Shift};
}

// Two passes over each row keep the walks of one pass in registers: the
// rotation first, then the two half-degree turns of the derivative.
template <int Shift>
void RotateRow(const int* in, int* rotated, int* mask, int w, int h, RowWalk r) {
    for (int x = 0; x < w; ++x, r.x += r.dx, r.y += r.dy) {
        const Position p = Shifted<Shift>(r);
        const bool valid = IsValid(p, w, h);
        rotated[x] = valid ? BilinearSum(in, w, p) >> 18 : 0;
        mask[x] = valid ? 0 : -1;
    }
}

template <int Shift>
void DifferentiateRow(const int* in, int* derivative, int* mask, int w, int h, RowWalk plus, RowWalk minus) {
    for (int x = 0; x < w; ++x) {
        const Position pp = Shifted<Shift>(plus), pm = Shifted<Shift>(minus);
        const bool valid = IsValid(pp, w, h) && IsValid(pm, w, h);
        derivative[x] = valid ? (BilinearSum(in, w, pm) - BilinearSum(in, w, pp)) >> 18 : 0;
        if (!valid) mask[x] = -1;
        plus.x += plus.dx, plus.y += plus.dy;
        minus.x += minus.dx, minus.y += minus.dy;
    }
}

template <int Shift>
void RotateAndDifferentiateRows(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                const Turn& turn, const Turn& plus, const Turn& minus) {
    for (int y = 0; y < h; ++y) {
        const size_t row = static_cast<size_t>(y) * w;
        RotateRow<Shift>(in, rotated + row, mask + row, w, h, StartOfRow(turn, y));
        DifferentiateRow<Shift>(in, derivative + row, mask + row, w, h, StartOfRow(plus, y), StartOfRow(minus, y));
    }
}

}  // namespace

void RotateAndDifferentiate(const int* in, int* rotated, int* derivative, int* mask, int w, int h, double angle) {
    const Variant variant = VariantFor(w, h);
    const double radians = angle / kDegreesPerRadian;
    const Turn turn = TurnOf(radians, w, h, variant);
    const Turn plus = TurnOf(radians + kHalfDegree, w, h, variant);
    const Turn minus = TurnOf(radians - kHalfDegree, w, h, variant);
    if (variant.narrow) {
        RotateAndDifferentiateRows<21 - 8>(in, rotated, derivative, mask, w, h, turn, plus, minus);
    } else {
        RotateAndDifferentiateRows<31 - 8>(in, rotated, derivative, mask, w, h, turn, plus, minus);
    }
}

}  // namespace vstab
