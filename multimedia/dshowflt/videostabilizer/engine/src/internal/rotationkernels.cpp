#include "rotationkernels.h"

#include "angleunits.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cmath>
#include <cstring>

// The span helpers of the pass loops: compilers that keep them out of line
// (sanitized builds do) pass whole groups of vectors through memory.
#if defined(__GNUC__) || defined(__clang__)
#define VSTAB_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VSTAB_ALWAYS_INLINE inline
#endif

namespace vstab {
namespace {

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

// Source position of output pixel (x, y) with 9 fractional bits.
struct Position {
    int64_t x;
    int64_t y;
};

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

RowWalk Advanced(RowWalk r, int steps) {
    r.x += steps * r.dx;
    r.y += steps * r.dy;
    return r;
}

// Two passes over each row keep the walks of one pass in registers: the
// rotation first, then the two half-degree turns of the derivative. Each
// pass starts at column `first`, its walks at that column.
template <int Shift>
void RotateRow(const int* in, int* rotated, int* mask, int w, int h, RowWalk r, int first) {
    for (int x = first; x < w; ++x, r.x += r.dx, r.y += r.dy) {
        const Position p = Shifted<Shift>(r);
        const bool valid = IsValid(p, w, h);
        rotated[x] = valid ? BilinearSum(in, w, p) >> 18 : 0;
        mask[x] = valid ? 0 : -1;
    }
}

template <int Shift>
void DifferentiateRow(const int* in, int* derivative, int* mask, int w, int h, RowWalk plus, RowWalk minus,
                      int first) {
    for (int x = first; x < w; ++x) {
        const Position pp = Shifted<Shift>(plus), pm = Shifted<Shift>(minus);
        const bool valid = IsValid(pp, w, h) && IsValid(pm, w, h);
        derivative[x] = valid ? (BilinearSum(in, w, pm) - BilinearSum(in, w, pp)) >> 18 : 0;
        if (!valid) mask[x] = -1;
        plus.x += plus.dx, plus.y += plus.dy;
        minus.x += minus.dx, minus.y += minus.dy;
    }
}

// The three turns of one call: the rotation and the derivative's two.
struct Turns {
    Turn turn, plus, minus;
};

template <int Shift>
void RotateAndDifferentiateRowsScalar(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                      const Turns& t, int first, int end) {
    for (int y = first; y < end; ++y) {
        const size_t row = static_cast<size_t>(y - first) * w;  // rows are written from `first` on
        RotateRow<Shift>(in, rotated + row, mask + row, w, h, StartOfRow(t.turn, y), 0);
        DifferentiateRow<Shift>(in, derivative + row, mask + row, w, h, StartOfRow(t.plus, y),
                                StartOfRow(t.minus, y), 0);
    }
}

// The SIMD variants hold a walk's positions in 64-bit lanes lifted left by
// kLift, so that each lane's high dword is the integer part of the source
// coordinate (xi or yi) and the top 9 bits of its low dword the fraction:
// exact, since the unshifted positions stay far below 2^53.
template <int Shift>
constexpr int kLift = 32 - 9 - Shift;

// The rows of a group whose eight sources are valid and lie in eight
// consecutive columns of one row or of two adjacent ones: row0 at the upper
// left neighbour of the first source, rows 1 and 2 below it (row 2 equal to
// row 1 when the group stays in one row: it is then never picked).
struct Span {
    const int* row0;
    const int* row1;
    const int* row2;
    int top;
};

// Whether the Length positions from walk r are such a span (Length 4, 8 or
// 16: one group, or two whose second span starts a group on). The first and
// last positions decide: xi and yi move by at most one per pixel (|2c|,
// |2s| <= 2^(P + 1), one pixel), so xi rising by Length - 1 means
// consecutive columns and yi moving by at most 1 two rows, and the valid
// area is a box, so the ends being valid makes every position valid. This
// is the usual group at small angles: plain loads replace the gathers.
template <int Shift, int Length = 8>
VSTAB_ALWAYS_INLINE bool SpanOf(const int* in, const RowWalk& r, int w, int h, Span& span) {
    constexpr int kWhole = Shift + 9;
    const int64_t xFirst = r.x >> kWhole, xLast = (r.x + (Length - 1) * r.dx) >> kWhole;
    if (xLast - xFirst != Length - 1 || xFirst < 0 || xLast > w - 2) return false;
    const int64_t yFirst = r.y >> kWhole, yLast = (r.y + (Length - 1) * r.dy) >> kWhole;
    const int64_t top = std::min(yFirst, yLast), bottom = std::max(yFirst, yLast);
    if (bottom - top > 1 || top < 0 || bottom > h - 2) return false;
    span.row0 = in + static_cast<ptrdiff_t>(top) * w + xFirst;
    span.row1 = span.row0 + w;
    span.row2 = bottom > top ? span.row1 + w : span.row1;
    span.top = static_cast<int>(top);
    return true;
}

// The three passes over a row, one rotation each, so that a pass's walks
// stay in registers. The derivative's first pass parks V- in the derivative
// row, kInvalidSum where its position is invalid; the second subtracts V+.
enum class Pass { kRotate, kMinus, kPlus };
constexpr int kInvalidSum = INT32_MIN;  // bilinear sums are >= 0

#if defined(VSTAB_HAVE_SSE2)

// Four pixels at a time, in the manner of the AVX2 variant below: `a` holds
// the lifted positions of pixels 0 and 1 of a group, `b` those of pixels 2
// and 3. SSE2 has no 32-bit multiplication: top and bottom are weighted
// pairs of 16-bit values (pmaddwd), top = a00 (512 - fx) + a01 fx, and the
// one product of the second step, (bottom - top) fy, comes from two
// 32 x 32 -> 64-bit multiplications (pmuludq). These equal the scalar
// formulas for the pyramid's values (0 .. kMaxGrey, well inside 16 bits).

struct AxisWalk4 {
    __m128i a, b, step;
};

struct Walk4 {
    AxisWalk4 x, y;
};

template <int Shift>
AxisWalk4 AxisWalk4Of(int64_t start, int64_t step) {
    auto at = [&](int k) {
        return static_cast<long long>(static_cast<uint64_t>(start + k * step) << kLift<Shift>);
    };
    return {_mm_set_epi64x(at(1), at(0)), _mm_set_epi64x(at(3), at(2)),
            _mm_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(4 * step) << kLift<Shift>))};
}

template <int Shift>
Walk4 Walk4Of(const RowWalk& r) {
    return {AxisWalk4Of<Shift>(r.x, r.dx), AxisWalk4Of<Shift>(r.y, r.dy)};
}

inline void Advance(AxisWalk4& axis) {
    axis.a = _mm_add_epi64(axis.a, axis.step);
    axis.b = _mm_add_epi64(axis.b, axis.step);
}

inline void Advance(Walk4& walk) {
    Advance(walk.x);
    Advance(walk.y);
}

// Dword `Pick` (0 low, 1 high) of every 64-bit lane of a and b, in pixel order.
template <int Pick>
inline __m128i Dwords4(__m128i a, __m128i b) {
    constexpr int kPick = Pick ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kPick));
}

struct Positions4 {
    __m128i xi, fx, yi, fy;
};

inline Positions4 PositionsOf(const Walk4& walk) {
    return {Dwords4<1>(walk.x.a, walk.x.b), _mm_srli_epi32(Dwords4<0>(walk.x.a, walk.x.b), 23),
            Dwords4<1>(walk.y.a, walk.y.b), _mm_srli_epi32(Dwords4<0>(walk.y.a, walk.y.b), 23)};
}

struct Bounds4 {
    __m128i lastX, lastY, minusOne;
};

inline __m128i ValidOf(const Positions4& p, const Bounds4& b) {
    const __m128i insideX = _mm_and_si128(_mm_cmpgt_epi32(p.xi, b.minusOne), _mm_cmpgt_epi32(b.lastX, p.xi));
    const __m128i insideY = _mm_and_si128(_mm_cmpgt_epi32(p.yi, b.minusOne), _mm_cmpgt_epi32(b.lastY, p.yi));
    return _mm_and_si128(insideX, insideY);
}

struct Neighbours4 {
    __m128i a00, a01, a10, a11;
};

inline __m128i Load4(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store4(int* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// `yes` where `pick` is all ones, `no` where it is zero.
inline __m128i Select(__m128i pick, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(pick, yes), _mm_andnot_si128(pick, no));
}

VSTAB_ALWAYS_INLINE Neighbours4 SpanNeighbours(const Span& span, __m128i yi) {
    if (span.row2 == span.row1) {
        return {Load4(span.row0), Load4(span.row0 + 1), Load4(span.row1), Load4(span.row1 + 1)};
    }
    const __m128i lower = _mm_cmpgt_epi32(yi, _mm_set1_epi32(span.top));
    return {Select(lower, Load4(span.row1), Load4(span.row0)), Select(lower, Load4(span.row1 + 1), Load4(span.row0 + 1)),
            Select(lower, Load4(span.row2), Load4(span.row1)), Select(lower, Load4(span.row2 + 1), Load4(span.row1 + 1))};
}

// Any group, one pixel at a time; invalid lanes read the image's first
// pixels, giving values that the caller discards.
inline Neighbours4 GatherNeighbours(const int* in, int w, const Positions4& p, __m128i valid) {
    alignas(16) int xi[4], yi[4], ok[4];
    Store4(xi, p.xi);
    Store4(yi, p.yi);
    Store4(ok, valid);
    alignas(16) int a00[4], a01[4], a10[4], a11[4];
    for (int k = 0; k < 4; ++k) {
        const int* at = in + (ok[k] ? static_cast<ptrdiff_t>(yi[k]) * w + xi[k] : 0);
        a00[k] = at[0];
        a01[k] = at[1];
        a10[k] = at[w];
        a11[k] = at[w + 1];
    }
    return {Load4(a00), Load4(a01), Load4(a10), Load4(a11)};
}

// 16-bit pairs (low, high) in every 32-bit lane, the factors of pmaddwd,
// from values 0 .. 65535.
inline __m128i Pairs(__m128i low, __m128i high) { return _mm_or_si128(low, _mm_slli_epi32(high, 16)); }

// The low 32 bits of the lanes' products, also for negative `a` (they do
// not depend on the signs).
inline __m128i MultiplyLow(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The bilinear sums of four positions, times 2^18.
inline __m128i Interpolate(const Neighbours4& n, const Positions4& p) {
    // (512 - fx) in the low and fx in the high 16 bits: 512 + fx * 65535.
    const __m128i wx = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(p.fx, 16), p.fx), _mm_set1_epi32(512));
    const __m128i top = _mm_madd_epi16(Pairs(n.a00, n.a01), wx);
    const __m128i bottom = _mm_madd_epi16(Pairs(n.a10, n.a11), wx);
    return _mm_add_epi32(_mm_slli_epi32(top, 9), MultiplyLow(_mm_sub_epi32(bottom, top), p.fy));
}

template <Pass Kind>
inline void StoreGroup(int* out, int* mask, __m128i sum, __m128i valid, bool allValid) {
    const __m128i outside = _mm_xor_si128(valid, _mm_set1_epi32(-1));
    if constexpr (Kind == Pass::kRotate) {
        Store4(out, _mm_and_si128(valid, _mm_srai_epi32(sum, 18)));
        Store4(mask, outside);
    } else if constexpr (Kind == Pass::kMinus) {
        Store4(out, Select(valid, sum, _mm_set1_epi32(kInvalidSum)));
        if (!allValid) Store4(mask, _mm_or_si128(Load4(mask), outside));
    } else {
        const __m128i minus = Load4(out);
        const __m128i both = _mm_andnot_si128(_mm_cmpeq_epi32(minus, _mm_set1_epi32(kInvalidSum)), valid);
        Store4(out, _mm_and_si128(both, _mm_srai_epi32(_mm_sub_epi32(minus, sum), 18)));
        if (!allValid) Store4(mask, _mm_or_si128(Load4(mask), outside));
    }
}

template <int Shift, Pass Kind>
inline void GroupSse2(const int* in, int* out, int* mask, int w, int h, const RowWalk& r, const Positions4& p,
                      const Bounds4& bounds) {
    Span span;
    if (SpanOf<Shift, 4>(in, r, w, h, span)) {
        StoreGroup<Kind>(out, mask, Interpolate(SpanNeighbours(span, p.yi), p), bounds.minusOne, true);
    } else {
        const __m128i valid = ValidOf(p, bounds);
        StoreGroup<Kind>(out, mask, Interpolate(GatherNeighbours(in, w, p, valid), p), valid, false);
    }
}

// One pass over the first `count` pixels of a row (a multiple of 4); the
// span test covers four groups at once where all are one span.
template <int Shift, Pass Kind>
void PassSse2(const int* in, int* out, int* mask, int w, int h, RowWalk r, int count, const Bounds4& bounds) {
    Walk4 walk = Walk4Of<Shift>(r);
    int x = 0;
    for (; x + 16 <= count; x += 16, r = Advanced(r, 16)) {
        Span span;
        if (SpanOf<Shift, 16>(in, r, w, h, span)) {
            for (int g = 0; g < 16; g += 4) {
                const Positions4 p = PositionsOf(walk);
                Advance(walk);
                const Span part = {span.row0 + g, span.row1 + g, span.row2 + g, span.top};
                StoreGroup<Kind>(out + x + g, mask + x + g, Interpolate(SpanNeighbours(part, p.yi), p),
                                 bounds.minusOne, true);
            }
        } else {
            for (int g = 0; g < 16; g += 4) {
                GroupSse2<Shift, Kind>(in, out + x + g, mask + x + g, w, h, Advanced(r, g), PositionsOf(walk), bounds);
                Advance(walk);
            }
        }
    }
    for (; x < count; x += 4, r = Advanced(r, 4)) {
        GroupSse2<Shift, Kind>(in, out + x, mask + x, w, h, r, PositionsOf(walk), bounds);
        Advance(walk);
    }
}

template <int Shift>
void RotateAndDifferentiateRowsSse2(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                    const Turns& t, int first, int end) {
    // Invalid lanes read rows 0 and 1; with one row no pixel is valid and the
    // scalar rows write the result without reading.
    if (h < 2) {
        RotateAndDifferentiateRowsScalar<Shift>(in, rotated, derivative, mask, w, h, t, first, end);
        return;
    }
    const Bounds4 bounds = {_mm_set1_epi32(w - 1), _mm_set1_epi32(h - 1), _mm_set1_epi32(-1)};
    const int groups = w & ~3;
    for (int y = first; y < end; ++y) {
        const size_t row = static_cast<size_t>(y - first) * w;  // rows are written from `first` on
        const RowWalk turn = StartOfRow(t.turn, y), plus = StartOfRow(t.plus, y), minus = StartOfRow(t.minus, y);
        PassSse2<Shift, Pass::kRotate>(in, rotated + row, mask + row, w, h, turn, groups, bounds);
        PassSse2<Shift, Pass::kMinus>(in, derivative + row, mask + row, w, h, minus, groups, bounds);
        PassSse2<Shift, Pass::kPlus>(in, derivative + row, mask + row, w, h, plus, groups, bounds);
        RotateRow<Shift>(in, rotated + row, mask + row, w, h, Advanced(turn, groups), groups);
        DifferentiateRow<Shift>(in, derivative + row, mask + row, w, h, Advanced(plus, groups),
                                Advanced(minus, groups), groups);
    }
}

#endif  // VSTAB_HAVE_SSE2

#if defined(VSTAB_HAVE_AVX2)

// Eight pixels at a time. A walk's positions sit in 64-bit lanes, lifted
// left so that each lane's high dword is the integer part of the source
// coordinate (xi or yi) and the top 9 bits of its low dword the fraction:
// exact, since the unshifted positions stay far below 2^53. `a` holds pixels
// 0, 1, 4, 5 of a group and `b` pixels 2, 3, 6, 7, so that picking dwords
// from both gives them in pixel order.
struct AxisWalk8 {
    __m256i a, b, step;
};

struct Walk8 {
    AxisWalk8 x, y;
};

template <int Shift>
VSTAB_TARGET_AVX2 AxisWalk8 AxisWalkOf(int64_t start, int64_t step) {
    auto at = [&](int k) {
        return static_cast<long long>(static_cast<uint64_t>(start + k * step) << kLift<Shift>);
    };
    return {_mm256_setr_epi64x(at(0), at(1), at(4), at(5)), _mm256_setr_epi64x(at(2), at(3), at(6), at(7)),
            _mm256_set1_epi64x(static_cast<long long>(static_cast<uint64_t>(8 * step) << kLift<Shift>))};
}

template <int Shift>
VSTAB_TARGET_AVX2 Walk8 Walk8Of(const RowWalk& r) {
    return {AxisWalkOf<Shift>(r.x, r.dx), AxisWalkOf<Shift>(r.y, r.dy)};
}

VSTAB_TARGET_AVX2 inline void Advance(AxisWalk8& axis) {
    axis.a = _mm256_add_epi64(axis.a, axis.step);
    axis.b = _mm256_add_epi64(axis.b, axis.step);
}

VSTAB_TARGET_AVX2 inline void Advance(Walk8& walk) {
    Advance(walk.x);
    Advance(walk.y);
}

// Dword `pick` (0 low, 1 high) of every 64-bit lane of a and b, in pixel order.
template <int Pick>
VSTAB_TARGET_AVX2 inline __m256i Dwords(__m256i a, __m256i b) {
    constexpr int kPick = Pick ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), kPick));
}

// Integer parts and 9-bit fractions of eight source positions.
struct Positions8 {
    __m256i xi, fx, yi, fy;
};

VSTAB_TARGET_AVX2 inline Positions8 PositionsOf(const Walk8& walk) {
    return {Dwords<1>(walk.x.a, walk.x.b), _mm256_srli_epi32(Dwords<0>(walk.x.a, walk.x.b), 23),
            Dwords<1>(walk.y.a, walk.y.b), _mm256_srli_epi32(Dwords<0>(walk.y.a, walk.y.b), 23)};
}

// The level's bounds: a position is valid when 0 <= xi < w - 1 and
// 0 <= yi < h - 1 (xi >= 0 exactly when the position itself is >= 0).
struct Bounds8 {
    __m256i lastX, lastY, minusOne, w;
    ptrdiff_t stride;  // w, for addressing
};

VSTAB_TARGET_AVX2 inline __m256i ValidOf(const Positions8& p, const Bounds8& b) {
    const __m256i insideX = _mm256_and_si256(_mm256_cmpgt_epi32(p.xi, b.minusOne), _mm256_cmpgt_epi32(b.lastX, p.xi));
    const __m256i insideY = _mm256_and_si256(_mm256_cmpgt_epi32(p.yi, b.minusOne), _mm256_cmpgt_epi32(b.lastY, p.yi));
    return _mm256_and_si256(insideX, insideY);
}

// The four neighbours a00, a01, a10, a11 of eight source positions.
struct Neighbours8 {
    __m256i a00, a01, a10, a11;
};

VSTAB_TARGET_AVX2 inline __m256i Load8(const int* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// The neighbours of a span, each lane from the row its yi names.
VSTAB_TARGET_AVX2 VSTAB_ALWAYS_INLINE Neighbours8 SpanNeighbours(const Span& span, __m256i yi) {
    Neighbours8 n;
    if (span.row2 == span.row1) {
        // One row, the usual case at small angles: nothing to pick.
        n.a00 = Load8(span.row0);
        n.a01 = Load8(span.row0 + 1);
        n.a10 = Load8(span.row1);
        n.a11 = Load8(span.row1 + 1);
        return n;
    }
    const __m256i lower = _mm256_cmpgt_epi32(yi, _mm256_set1_epi32(span.top));
    n.a00 = _mm256_blendv_epi8(Load8(span.row0), Load8(span.row1), lower);
    n.a01 = _mm256_blendv_epi8(Load8(span.row0 + 1), Load8(span.row1 + 1), lower);
    n.a10 = _mm256_blendv_epi8(Load8(span.row1), Load8(span.row2), lower);
    n.a11 = _mm256_blendv_epi8(Load8(span.row1 + 1), Load8(span.row2 + 1), lower);
    return n;
}

// The pair (left, right) of horizontal neighbours at each index of a row,
// gathered as one 64-bit element. The indexes come in the order pixels 0,
// 1, 4, 5, 2, 3, 6, 7, so that picking the dwords of both halves' gathers
// restores pixel order.
VSTAB_TARGET_AVX2 inline void GatherPairs(const int* row, __m256i index, __m256i& left, __m256i& right) {
    const long long* base = reinterpret_cast<const long long*>(row);
    const __m256i first = _mm256_i32gather_epi64(base, _mm256_castsi256_si128(index), 4);
    const __m256i second = _mm256_i32gather_epi64(base, _mm256_extracti128_si256(index, 1), 4);
    left = Dwords<0>(first, second);
    right = Dwords<1>(first, second);
}

// Any group; invalid lanes read the image's first pixels, giving values
// that the caller discards.
VSTAB_TARGET_AVX2 inline Neighbours8 GatherNeighbours(const int* in, const Positions8& p, __m256i valid,
                                                      const Bounds8& b) {
    const __m256i index = _mm256_and_si256(valid, _mm256_add_epi32(_mm256_mullo_epi32(p.yi, b.w), p.xi));
    const __m256i order = _mm256_permutevar8x32_epi32(index, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    Neighbours8 n;
    GatherPairs(in, order, n.a00, n.a01);
    GatherPairs(in + b.stride, order, n.a10, n.a11);
    return n;
}

// The bilinear sums of eight positions, times 2^18.
VSTAB_TARGET_AVX2 inline __m256i Interpolate(const Neighbours8& n, const Positions8& p) {
    const __m256i top = _mm256_add_epi32(_mm256_slli_epi32(n.a00, 9),
                                         _mm256_mullo_epi32(_mm256_sub_epi32(n.a01, n.a00), p.fx));
    const __m256i bottom = _mm256_add_epi32(_mm256_slli_epi32(n.a10, 9),
                                            _mm256_mullo_epi32(_mm256_sub_epi32(n.a11, n.a10), p.fx));
    return _mm256_add_epi32(_mm256_slli_epi32(top, 9), _mm256_mullo_epi32(_mm256_sub_epi32(bottom, top), p.fy));
}

VSTAB_TARGET_AVX2 inline void Store8(int* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

template <Pass Kind>
VSTAB_TARGET_AVX2 inline void StoreGroup(int* out, int* mask, __m256i sum, __m256i valid, bool allValid) {
    const __m256i ones = _mm256_set1_epi32(-1);
    const __m256i outside = _mm256_xor_si256(valid, ones);
    if constexpr (Kind == Pass::kRotate) {
        Store8(out, _mm256_and_si256(valid, _mm256_srai_epi32(sum, 18)));
        Store8(mask, outside);
    } else if constexpr (Kind == Pass::kMinus) {
        Store8(out, _mm256_blendv_epi8(_mm256_set1_epi32(kInvalidSum), sum, valid));
        if (!allValid) Store8(mask, _mm256_or_si256(Load8(mask), outside));
    } else {
        const __m256i minus = Load8(out);
        const __m256i both = _mm256_andnot_si256(_mm256_cmpeq_epi32(minus, _mm256_set1_epi32(kInvalidSum)), valid);
        Store8(out, _mm256_and_si256(both, _mm256_srai_epi32(_mm256_sub_epi32(minus, sum), 18)));
        if (!allValid) Store8(mask, _mm256_or_si256(Load8(mask), outside));
    }
}

// One group of eight pixels of a pass, at walk position r.
template <int Shift, Pass Kind>
VSTAB_TARGET_AVX2 inline void GroupAvx2(const int* in, int* out, int* mask, int w, int h, const RowWalk& r,
                                        const Positions8& p, const Bounds8& bounds) {
    Span span;
    if (SpanOf<Shift>(in, r, w, h, span)) {
        StoreGroup<Kind>(out, mask, Interpolate(SpanNeighbours(span, p.yi), p), bounds.minusOne, true);
    } else {
        const __m256i valid = ValidOf(p, bounds);
        StoreGroup<Kind>(out, mask, Interpolate(GatherNeighbours(in, p, valid, bounds), p), valid, false);
    }
}

// One pass over the first `count` pixels of a row (a multiple of 8). The
// walk runs twice: in 64-bit lanes for the fractions and in scalar for the
// span tests, one per two groups where both are one span.
template <int Shift, Pass Kind>
VSTAB_TARGET_AVX2 void PassAvx2(const int* in, int* out, int* mask, int w, int h, RowWalk r, int count,
                                const Bounds8& bounds) {
    Walk8 walk = Walk8Of<Shift>(r);
    int x = 0;
    for (; x + 16 <= count; x += 16, r = Advanced(r, 16)) {
        const Positions8 first = PositionsOf(walk);
        Advance(walk);
        const Positions8 second = PositionsOf(walk);
        Advance(walk);
        Span span;
        if (SpanOf<Shift, 16>(in, r, w, h, span)) {
            StoreGroup<Kind>(out + x, mask + x, Interpolate(SpanNeighbours(span, first.yi), first), bounds.minusOne,
                             true);
            const Span next = {span.row0 + 8, span.row1 + 8, span.row2 + 8, span.top};
            StoreGroup<Kind>(out + x + 8, mask + x + 8, Interpolate(SpanNeighbours(next, second.yi), second),
                             bounds.minusOne, true);
        } else {
            GroupAvx2<Shift, Kind>(in, out + x, mask + x, w, h, r, first, bounds);
            GroupAvx2<Shift, Kind>(in, out + x + 8, mask + x + 8, w, h, Advanced(r, 8), second, bounds);
        }
    }
    if (x < count) GroupAvx2<Shift, Kind>(in, out + x, mask + x, w, h, r, PositionsOf(walk), bounds);
}

template <int Shift>
VSTAB_TARGET_AVX2 void RotateAndDifferentiateRowsAvx2(const int* in, int* rotated, int* derivative, int* mask, int w,
                                                      int h, const Turns& t, int first, int end) {
    // Invalid lanes gather from row 0 and row 1; with one row no pixel is
    // valid and the scalar rows write the result without reading.
    if (h < 2) {
        RotateAndDifferentiateRowsScalar<Shift>(in, rotated, derivative, mask, w, h, t, first, end);
        return;
    }
    const Bounds8 bounds = {_mm256_set1_epi32(w - 1), _mm256_set1_epi32(h - 1), _mm256_set1_epi32(-1),
                            _mm256_set1_epi32(w), w};
    const int groups = w & ~7;
    for (int y = first; y < end; ++y) {
        const size_t row = static_cast<size_t>(y - first) * w;  // rows are written from `first` on
        const RowWalk turn = StartOfRow(t.turn, y), plus = StartOfRow(t.plus, y), minus = StartOfRow(t.minus, y);
        PassAvx2<Shift, Pass::kRotate>(in, rotated + row, mask + row, w, h, turn, groups, bounds);
        PassAvx2<Shift, Pass::kMinus>(in, derivative + row, mask + row, w, h, minus, groups, bounds);
        PassAvx2<Shift, Pass::kPlus>(in, derivative + row, mask + row, w, h, plus, groups, bounds);
        RotateRow<Shift>(in, rotated + row, mask + row, w, h, Advanced(turn, groups), groups);
        DifferentiateRow<Shift>(in, derivative + row, mask + row, w, h, Advanced(plus, groups),
                                Advanced(minus, groups), groups);
    }
}

#endif  // VSTAB_HAVE_AVX2

using RowsFn = void (*)(const int* in, int* rotated, int* derivative, int* mask, int w, int h, const Turns& t,
                        int first, int end);

// The three turns of `angle` and the row kernels of its precision.
template <RowsFn Narrow, RowsFn Wide>
void RotateAndDifferentiateWith(const int* in, int* rotated, int* derivative, int* mask, int w, int h, double angle,
                                int first, int end) {
    const Variant variant = VariantFor(w, h);
    const double radians = angle / kDegreesPerRadian;
    const Turns turns = {TurnOf(radians, w, h, variant), TurnOf(radians + kHalfDegree, w, h, variant),
                         TurnOf(radians - kHalfDegree, w, h, variant)};
    const int from = std::max(first, 0), to = std::min(end, h);
    if (from >= to) return;
    const ptrdiff_t skipped = static_cast<ptrdiff_t>(from - first) * w;
    (variant.narrow ? Narrow : Wide)(in, rotated + skipped, derivative + skipped, mask + skipped, w, h, turns, from,
                                     to);
}

const KernelVariant<RotateAndDifferentiateFn> kRotateAndDifferentiate[] = {
    {"scalar", KernelTier::kScalar,
     RotateAndDifferentiateWith<RotateAndDifferentiateRowsScalar<21 - 8>, RotateAndDifferentiateRowsScalar<31 - 8>>},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2,
     RotateAndDifferentiateWith<RotateAndDifferentiateRowsSse2<21 - 8>, RotateAndDifferentiateRowsSse2<31 - 8>>},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2,
     RotateAndDifferentiateWith<RotateAndDifferentiateRowsAvx2<21 - 8>, RotateAndDifferentiateRowsAvx2<31 - 8>>},
#endif
};

}  // namespace

std::span<const KernelVariant<RotateAndDifferentiateFn>> RotateAndDifferentiateVariants() {
    return kRotateAndDifferentiate;
}

}  // namespace vstab
