#include "warpkernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace vstab {
namespace {

// Fixed-point layout: 9 fractional bits below the whole pixel.
template <int Precision>
constexpr int kPixelShift = Precision + 6;
template <int Precision>
constexpr int kFractionShift = Precision - 3;

template <int Precision>
void WarpRowScalarAt(const WarpSource& s, WarpWalk walk, int count, unsigned char* out) {
    for (int k = 0; k < count; ++k, out += 3, walk.x += walk.dx, walk.y += walk.dy) {
        const int64_t u = walk.x >> kPixelShift<Precision>;
        const int64_t v = walk.y >> kPixelShift<Precision>;
        if (u < 0 || u >= s.width - 1 || v < 0 || v >= s.height - 1) {
            std::memcpy(out, s.fill, 3);
            continue;
        }
        const int fx = static_cast<int>((walk.x >> kFractionShift<Precision>) & 511);
        const int fy = static_cast<int>((walk.y >> kFractionShift<Precision>) & 511);
        const unsigned char* p00 = s.pixels + (static_cast<ptrdiff_t>(v) * s.stride + 3 * u);
        const unsigned char* p01 = p00 + s.stride;
        for (int b = 0; b < 3; ++b) {
            const int t = p00[b] * 512 + (p00[b + 3] - p00[b]) * fx;
            const int q = p01[b] * 512 + (p01[b + 3] - p01[b]) * fx;
            out[b] = static_cast<unsigned char>((t * 512 + (q - t) * fy) >> 18);
        }
    }
}

#if defined(VSTAB_HAVE_SSE2)

// Four pixels at a time, in the manner of the AVX2 variant below: positions
// in 64-bit lanes (pixels 0 and 1 in `a`, 2 and 3 in `b`), and the bilinear
// values without a 32-bit multiplication, which SSE2 lacks: the left and
// right bytes of a channel as one pair of 16-bit values, weighted by
// (512 - fx, fx) in pmaddwd, gives t = p00 * 512 + (p10 - p00) * fx, and the
// one product of the second step, (q - t) * fy, comes from two 32 x 32 ->
// 64-bit multiplications (pmuludq). Both equal the scalar formulas exactly.

template <int Pick>
inline __m128i Dwords4(__m128i a, __m128i b) {
    constexpr int kPick = Pick ? _MM_SHUFFLE(3, 1, 3, 1) : _MM_SHUFFLE(2, 0, 2, 0);
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), kPick));
}

// The whole-pixel parts (their low 32 bits) and 9-bit fractions of four
// positions.
template <int Precision>
inline void Split4(__m128i a, __m128i b, __m128i& whole, __m128i& fraction) {
    constexpr int kShift = kPixelShift<Precision>;
    if constexpr (kShift >= 32) {
        whole = _mm_srai_epi32(Dwords4<1>(a, b), kShift - 32);
    } else {
        whole = Dwords4<1>(_mm_slli_epi64(a, 32 - kShift), _mm_slli_epi64(b, 32 - kShift));
    }
    constexpr int kFraction = kFractionShift<Precision>;
    fraction = _mm_and_si128(Dwords4<0>(_mm_srli_epi64(a, kFraction), _mm_srli_epi64(b, kFraction)),
                             _mm_set1_epi32(511));
}

// The low 32 bits of the lanes' products, also for negative `a`.
inline __m128i MultiplyLow(__m128i a, __m128i b) {
    const __m128i even = _mm_mul_epu32(a, b);
    const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
    return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                              _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

// The left and right bytes of the three channels as 16-bit pairs, from
// bytes 0..3 (B, G, R, B') and 2..5 (R, B', G', R') of the left neighbour.
struct ChannelPairs {
    __m128i blue, green, red;
};

inline ChannelPairs PairsOf(__m128i from0, __m128i from2) {
    const __m128i low = _mm_set1_epi32(0xFF), high = _mm_set1_epi32(0xFF0000);
    return {_mm_or_si128(_mm_and_si128(from0, low), _mm_and_si128(_mm_srli_epi32(from0, 8), high)),
            _mm_or_si128(_mm_and_si128(_mm_srli_epi32(from0, 8), low), _mm_and_si128(from2, high)),
            _mm_or_si128(_mm_and_si128(from2, low), _mm_and_si128(_mm_srli_epi32(from2, 8), high))};
}

// One channel of the bilinear value from the pairs of the upper and lower row.
inline __m128i Channel(__m128i upper, __m128i lower, __m128i wx, __m128i fy) {
    const __m128i t = _mm_madd_epi16(upper, wx), q = _mm_madd_epi16(lower, wx);
    return _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(t, 9), MultiplyLow(_mm_sub_epi32(q, t), fy)), 18);
}

inline __m128i Lanes2(int64_t start, int64_t step, int first) {
    return _mm_set_epi64x(start + (first + 1) * step, start + first * step);
}

inline uint32_t Bytes4(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Bytes 0..3 (from0) and 2..5 (from2) of each of four consecutive pixels
// from `row` on, the dwords at bytes 0, 3, 6, 9 and 2, 5, 8, 11 of one
// 16-byte load.
inline void RowBytes4(const unsigned char* row, __m128i& from0, __m128i& from2) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row));
    from0 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(b, _mm_srli_si128(b, 3)),
                               _mm_unpacklo_epi32(_mm_srli_si128(b, 6), _mm_srli_si128(b, 9)));
    const __m128i c = _mm_srli_si128(b, 2);
    from2 = _mm_unpacklo_epi64(_mm_unpacklo_epi32(c, _mm_srli_si128(c, 3)),
                               _mm_unpacklo_epi32(_mm_srli_si128(c, 6), _mm_srli_si128(c, 9)));
}

inline __m128i Select(__m128i pick, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(pick, yes), _mm_andnot_si128(pick, no));
}

// As SpanBytes of the AVX2 variant, for four pixels: where their sources
// are four consecutive pixels of one row or two adjacent ones (the usual
// group at small angles), plain loads replace the reads one pixel at a
// time. The 16-byte loads end one byte after the last byte needed, so the
// span stays a pixel away from the right edge.
template <int Precision>
inline bool SpanBytes4(const WarpSource& s, const WarpWalk& group, __m128i v, __m128i& up0, __m128i& up2,
                       __m128i& low0, __m128i& low2) {
    constexpr int kShift = kPixelShift<Precision>;
    const int64_t uFirst = group.x >> kShift, uLast = (group.x + 3 * group.dx) >> kShift;
    if (uLast - uFirst != 3 || uFirst < 0 || uLast > s.width - 3) return false;
    const int64_t vFirst = group.y >> kShift, vLast = (group.y + 3 * group.dy) >> kShift;
    const int64_t top = std::min(vFirst, vLast), bottom = std::max(vFirst, vLast);
    if (bottom - top > 1 || top < 0 || bottom > s.height - 2) return false;
    const unsigned char* row0 = s.pixels + (static_cast<ptrdiff_t>(top) * s.stride + 3 * uFirst);
    const unsigned char* row1 = row0 + s.stride;
    __m128i a0, a2, b0, b2;
    RowBytes4(row0, a0, a2);
    RowBytes4(row1, b0, b2);
    if (bottom == top) {
        up0 = a0, up2 = a2, low0 = b0, low2 = b2;
        return true;
    }
    __m128i c0, c2;
    RowBytes4(row1 + s.stride, c0, c2);
    const __m128i lower = _mm_cmpgt_epi32(v, _mm_set1_epi32(static_cast<int>(top)));
    up0 = Select(lower, b0, a0);
    up2 = Select(lower, b2, a2);
    low0 = Select(lower, c0, b0);
    low2 = Select(lower, c2, b2);
    return true;
}

// The bytes of the neighbours one pixel at a time, for any group; invalid
// lanes read the first two pixels of the first two rows.
inline void GatherBytes4(const WarpSource& s, __m128i u, __m128i v, __m128i valid, __m128i& up0, __m128i& up2,
                         __m128i& low0, __m128i& low2) {
    alignas(16) int32_t us[4], vs[4], ok[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(us), u);
    _mm_store_si128(reinterpret_cast<__m128i*>(vs), v);
    _mm_store_si128(reinterpret_cast<__m128i*>(ok), valid);
    alignas(16) uint32_t bytes[4][4];
    for (int l = 0; l < 4; ++l) {
        const unsigned char* p =
            s.pixels + (ok[l] ? static_cast<ptrdiff_t>(vs[l]) * s.stride + 3 * static_cast<ptrdiff_t>(us[l]) : 0);
        bytes[0][l] = Bytes4(p);
        bytes[1][l] = Bytes4(p + 2);
        bytes[2][l] = Bytes4(p + s.stride);
        bytes[3][l] = Bytes4(p + s.stride + 2);
    }
    up0 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[0]));
    up2 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[1]));
    low0 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[2]));
    low2 = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[3]));
}

template <int Precision>
void WarpRowSse2At(const WarpSource& s, WarpWalk walk, int count, unsigned char* out) {
    // Invalid lanes read the first two pixels of the first two rows.
    if (s.width < 2 || s.height < 2) {
        WarpRowScalarAt<Precision>(s, walk, count, out);
        return;
    }
    const __m128i lastX = _mm_set1_epi32(s.width - 1), lastY = _mm_set1_epi32(s.height - 1);
    const __m128i minusOne = _mm_set1_epi32(-1), full = _mm_set1_epi32(512);
    const __m128i fill = _mm_set1_epi32(s.fill[0] | s.fill[1] << 8 | s.fill[2] << 16);
    __m128i xa = Lanes2(walk.x, walk.dx, 0), xb = Lanes2(walk.x, walk.dx, 2);
    __m128i ya = Lanes2(walk.y, walk.dy, 0), yb = Lanes2(walk.y, walk.dy, 2);
    const __m128i stepX = _mm_set1_epi64x(4 * walk.dx), stepY = _mm_set1_epi64x(4 * walk.dy);
    int k = 0;
    WarpWalk group = walk;
    for (; k + 4 <= count; k += 4, out += 12, group.x += 4 * walk.dx, group.y += 4 * walk.dy) {
        __m128i u, fx, v, fy;
        Split4<Precision>(xa, xb, u, fx);
        Split4<Precision>(ya, yb, v, fy);
        xa = _mm_add_epi64(xa, stepX), xb = _mm_add_epi64(xb, stepX);
        ya = _mm_add_epi64(ya, stepY), yb = _mm_add_epi64(yb, stepY);
        const __m128i valid =
            _mm_and_si128(_mm_and_si128(_mm_cmpgt_epi32(u, minusOne), _mm_cmpgt_epi32(lastX, u)),
                          _mm_and_si128(_mm_cmpgt_epi32(v, minusOne), _mm_cmpgt_epi32(lastY, v)));
        // Bytes 0..3 and 2..5 from each upper left neighbour, and one row down:
        // both neighbours of all three channels, inside the frame.
        __m128i u0, u2, l0, l2;
        if (!SpanBytes4<Precision>(s, group, v, u0, u2, l0, l2)) GatherBytes4(s, u, v, valid, u0, u2, l0, l2);
        // (512 - fx) in the low and fx in the high 16 bits: 512 + fx * 65535.
        const __m128i wx = _mm_add_epi32(_mm_sub_epi32(_mm_slli_epi32(fx, 16), fx), full);
        const ChannelPairs upper = PairsOf(u0, u2), lower = PairsOf(l0, l2);
        const __m128i blue = Channel(upper.blue, lower.blue, wx, fy);
        const __m128i green = Channel(upper.green, lower.green, wx, fy);
        const __m128i red = Channel(upper.red, lower.red, wx, fy);
        const __m128i pixels = _mm_or_si128(blue, _mm_or_si128(_mm_slli_epi32(green, 8), _mm_slli_epi32(red, 16)));
        alignas(16) uint32_t bgr[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(bgr),
                        _mm_or_si128(_mm_and_si128(valid, pixels), _mm_andnot_si128(valid, fill)));
        // Four BGR0 values to twelve bytes.
        const uint32_t packed[3] = {bgr[0] | bgr[1] << 24, bgr[1] >> 8 | bgr[2] << 16, bgr[2] >> 16 | bgr[3] << 8};
        std::memcpy(out, packed, 12);
    }
    walk.x += k * walk.dx;
    walk.y += k * walk.dy;
    WarpRowScalarAt<Precision>(s, walk, count - k, out);
}

void WarpRowSse2(const WarpSource& source, int precision, WarpWalk walk, int count, unsigned char* out) {
    if (precision == 15) {
        WarpRowSse2At<15>(source, walk, count, out);
    } else {
        WarpRowSse2At<31>(source, walk, count, out);
    }
}

#endif  // VSTAB_HAVE_SSE2

#if defined(VSTAB_HAVE_AVX2)

// The low dwords of four 64-bit lanes in the low half, the high ones in the
// high half.
VSTAB_TARGET_AVX2 inline __m256i Dwords(__m256i v) {
    return _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

// The whole-pixel part and the 9-bit fraction of eight 64-bit positions
// held as pixels 0-3 in `a` and 4-7 in `b`, in pixel order.
template <int Precision>
VSTAB_TARGET_AVX2 inline void Split8(__m256i a, __m256i b, __m256i& whole, __m256i& fraction) {
    constexpr int kShift = kPixelShift<Precision>;
    if constexpr (kShift >= 32) {
        // The high dwords of a and b, then the rest of the shift in 32 bits.
        whole = _mm256_srai_epi32(_mm256_permute2x128_si256(Dwords(a), Dwords(b), 0x31), kShift - 32);
    } else {
        whole = _mm256_permute2x128_si256(Dwords(_mm256_slli_epi64(a, 32 - kShift)),
                                          Dwords(_mm256_slli_epi64(b, 32 - kShift)), 0x31);
    }
    constexpr int kFraction = kFractionShift<Precision>;
    fraction = _mm256_and_si256(_mm256_permute2x128_si256(Dwords(_mm256_srli_epi64(a, kFraction)),
                                                          Dwords(_mm256_srli_epi64(b, kFraction)), 0x20),
                                _mm256_set1_epi32(511));
}

// One channel of the bilinear value from the byte at `left` and `right`
// bits of the upper (t) and lower (q) gathers.
VSTAB_TARGET_AVX2 inline __m256i Channel(__m256i upperLeft, __m256i upperRight, __m256i lowerLeft,
                                         __m256i lowerRight, __m256i fx, __m256i fy) {
    const __m256i t = _mm256_add_epi32(_mm256_slli_epi32(upperLeft, 9),
                                       _mm256_mullo_epi32(_mm256_sub_epi32(upperRight, upperLeft), fx));
    const __m256i q = _mm256_add_epi32(_mm256_slli_epi32(lowerLeft, 9),
                                       _mm256_mullo_epi32(_mm256_sub_epi32(lowerRight, lowerLeft), fx));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_slli_epi32(t, 9), _mm256_mullo_epi32(_mm256_sub_epi32(q, t), fy)),
                             18);
}

template <int Bit>
VSTAB_TARGET_AVX2 inline __m256i Byte(__m256i v) {
    return _mm256_and_si256(_mm256_srli_epi32(v, Bit), _mm256_set1_epi32(255));
}

// Positions first .. first + 3 of a walk.
VSTAB_TARGET_AVX2 inline __m256i Lanes(int64_t start, int64_t step, int first) {
    return _mm256_setr_epi64x(start + first * step, start + (first + 1) * step, start + (first + 2) * step,
                              start + (first + 3) * step);
}

// Bytes 0..3 and 2..5 of each of the eight pixels from `row` on, as the
// gathers below give them: twelve bytes per lane, the second lane's load
// starting at byte 11 so that it ends at the last byte needed (26).
VSTAB_TARGET_AVX2 inline void RowBytes(const unsigned char* row, __m256i& from0, __m256i& from2) {
    const __m256i bytes =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row))),
                                _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 11)), 1);
    const __m256i pick0 = _mm256_setr_epi8(0, 1, 2, 3, 3, 4, 5, 6, 6, 7, 8, 9, 9, 10, 11, 12, 1, 2, 3, 4, 4, 5, 6, 7, 7,
                                           8, 9, 10, 10, 11, 12, 13);
    const __m256i pick2 = _mm256_setr_epi8(2, 3, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 3, 4, 5, 6, 6, 7, 8, 9,
                                           9, 10, 11, 12, 12, 13, 14, 15);
    from0 = _mm256_shuffle_epi8(bytes, pick0);
    from2 = _mm256_shuffle_epi8(bytes, pick2);
}

// At small angles the eight sources of a group are mostly valid and eight
// consecutive pixels of one row or two adjacent ones; the first and last
// position tell (positions are linear in the output column and the valid
// area is a box). Then plain loads replace the gathers, each lane taking the
// row its v names.
template <int Precision>
VSTAB_TARGET_AVX2 inline bool SpanBytes(const WarpSource& s, const WarpWalk& group, __m256i v, __m256i& up0,
                                        __m256i& up2, __m256i& low0, __m256i& low2) {
    constexpr int kShift = kPixelShift<Precision>;
    const int64_t uFirst = group.x >> kShift, uLast = (group.x + 7 * group.dx) >> kShift;
    if (uLast - uFirst != 7 || uFirst < 0 || uLast > s.width - 2) return false;
    const int64_t vFirst = group.y >> kShift, vLast = (group.y + 7 * group.dy) >> kShift;
    const int64_t top = std::min(vFirst, vLast), bottom = std::max(vFirst, vLast);
    if (bottom - top > 1 || top < 0 || bottom > s.height - 2) return false;
    const unsigned char* row0 = s.pixels + (static_cast<ptrdiff_t>(top) * s.stride + 3 * uFirst);
    const unsigned char* row1 = row0 + s.stride;
    const unsigned char* row2 = bottom > top ? row1 + s.stride : row1;
    __m256i a0, a2, b0, b2, c0, c2;
    RowBytes(row0, a0, a2);
    RowBytes(row1, b0, b2);
    RowBytes(row2, c0, c2);
    const __m256i lower = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(static_cast<int>(top)));
    up0 = _mm256_blendv_epi8(a0, b0, lower);
    up2 = _mm256_blendv_epi8(a2, b2, lower);
    low0 = _mm256_blendv_epi8(b0, c0, lower);
    low2 = _mm256_blendv_epi8(b2, c2, lower);
    return true;
}

// Eight pixels at a time: the bytes 0..3 and 2..5 from each pixel's upper
// left neighbour, and the same one row down, hold both neighbours of all
// three channels and stay inside the frame for every valid position.
template <int Precision>
VSTAB_TARGET_AVX2 void WarpRowAvx2At(const WarpSource& s, WarpWalk walk, int count, unsigned char* out) {
    // Invalid lanes read the first two pixels of the first two rows.
    if (s.width < 2 || s.height < 2) {
        WarpRowScalarAt<Precision>(s, walk, count, out);
        return;
    }
    const __m256i lastX = _mm256_set1_epi32(s.width - 1), lastY = _mm256_set1_epi32(s.height - 1);
    const __m256i minusOne = _mm256_set1_epi32(-1);
    const __m256i stride = _mm256_set1_epi32(s.stride);
    const __m256i fill = _mm256_set1_epi32(s.fill[0] | s.fill[1] << 8 | s.fill[2] << 16);
    // Four BGR0 dwords per lane to twelve bytes at the lane's start.
    const __m256i compact = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6,
                                             8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int* upper = reinterpret_cast<const int*>(s.pixels);
    const int* lower = reinterpret_cast<const int*>(s.pixels + s.stride);
    __m256i xa = Lanes(walk.x, walk.dx, 0), xb = Lanes(walk.x, walk.dx, 4);
    __m256i ya = Lanes(walk.y, walk.dy, 0), yb = Lanes(walk.y, walk.dy, 4);
    const __m256i stepX = _mm256_set1_epi64x(8 * walk.dx), stepY = _mm256_set1_epi64x(8 * walk.dy);
    int k = 0;
    // The last of the three stores per group writes four bytes: stay exact.
    WarpWalk group = walk;
    for (; k + 8 <= count; k += 8, out += 24, group.x += 8 * walk.dx, group.y += 8 * walk.dy) {
        __m256i u, fx, v, fy;
        Split8<Precision>(xa, xb, u, fx);
        Split8<Precision>(ya, yb, v, fy);
        xa = _mm256_add_epi64(xa, stepX), xb = _mm256_add_epi64(xb, stepX);
        ya = _mm256_add_epi64(ya, stepY), yb = _mm256_add_epi64(yb, stepY);
        const __m256i valid = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpgt_epi32(u, minusOne), _mm256_cmpgt_epi32(lastX, u)),
            _mm256_and_si256(_mm256_cmpgt_epi32(v, minusOne), _mm256_cmpgt_epi32(lastY, v)));
        __m256i up0, up2, low0, low2;
        if (!SpanBytes<Precision>(s, group, v, up0, up2, low0, low2)) {
            const __m256i offset = _mm256_and_si256(
                valid, _mm256_add_epi32(_mm256_mullo_epi32(v, stride), _mm256_add_epi32(u, _mm256_add_epi32(u, u))));
            up0 = _mm256_i32gather_epi32(upper, offset, 1);
            up2 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.pixels + 2), offset, 1);
            low0 = _mm256_i32gather_epi32(lower, offset, 1);
            low2 = _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.pixels + s.stride + 2), offset, 1);
        }
        // Bytes 0..3 are B, G, R, B' and bytes 2..5 are R, B', G', R'.
        const __m256i blue = Channel(Byte<0>(up0), Byte<24>(up0), Byte<0>(low0), Byte<24>(low0), fx, fy);
        const __m256i green = Channel(Byte<8>(up0), Byte<16>(up2), Byte<8>(low0), Byte<16>(low2), fx, fy);
        const __m256i red = Channel(Byte<0>(up2), Byte<24>(up2), Byte<0>(low2), Byte<24>(low2), fx, fy);
        const __m256i pixels =
            _mm256_or_si256(blue, _mm256_or_si256(_mm256_slli_epi32(green, 8), _mm256_slli_epi32(red, 16)));
        const __m256i packed = _mm256_shuffle_epi8(_mm256_blendv_epi8(fill, pixels, valid), compact);
        const __m128i first = _mm256_castsi256_si128(packed), second = _mm256_extracti128_si256(packed, 1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), first);  // bytes 12..15 rewritten below
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 12), second);
        const int last = _mm_extract_epi32(second, 2);
        std::memcpy(out + 20, &last, 4);
    }
    walk.x += k * walk.dx;
    walk.y += k * walk.dy;
    // GCC leaves the upper halves of the ymm registers dirty before this tail
    // call, which makes every legacy SSE instruction after it slow.
    _mm256_zeroupper();
    WarpRowScalarAt<Precision>(s, walk, count - k, out);
}

void WarpRowAvx2(const WarpSource& source, int precision, WarpWalk walk, int count, unsigned char* out) {
    if (precision == 15) {
        WarpRowAvx2At<15>(source, walk, count, out);
    } else {
        WarpRowAvx2At<31>(source, walk, count, out);
    }
}

#endif  // VSTAB_HAVE_AVX2

const KernelVariant<WarpRowFn> kWarpRows[] = {
    {"scalar", KernelTier::kScalar, WarpRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, WarpRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, WarpRowAvx2},
#endif
};

// Plane rows: 2^37 units a sample, 9-bit fractions.
constexpr int kPlaneShift = 37;

#if defined(VSTAB_HAVE_AVX2)

// The low 32 bits of the lanes of `a` (samples 0, 1, 4, 5) and `b` (2, 3,
// 6, 7) in sample order.
VSTAB_TARGET_AVX2 inline __m256i LowDwords(__m256i a, __m256i b) {
    return _mm256_castps_si256(
        _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
}

// The whole samples of a group's first and last position, in either order.
struct SampleRange {
    int64_t low, high;
};

inline SampleRange RangeOf(int64_t first, int64_t last) {
    const int64_t a = first >> kPlaneShift, b = last >> kPlaneShift;
    return {std::min(a, b), std::max(a, b)};
}

// Where the sources of a group lie within 16 bytes of two or three rows (a
// near-identity motion: zoom and rotation small), one 16-byte load a row and
// a byte shuffle replace the gathers, which stall on a cold frame. `start`
// is the load's first sample, `top` the upper row of the group's highest
// samples.
struct Span {
    int64_t start, top;
    bool twoRows;  // the group's sources straddle rows top and top + 1
};

// False where the group needs more than `reach` + 1 samples of a row or more
// than two rows, or where the load would begin before the row: the loads end
// on the last sample's right neighbour, which the walk's contract puts
// inside the plane, so they never read past it.
inline bool SpanOf(const WarpWalk& group, int last, int reach, Span& span) {
    const SampleRange u = RangeOf(group.x, group.x + last * group.dx);
    const SampleRange v = RangeOf(group.y, group.y + last * group.dy);
    if (u.high - u.low > reach || u.high < reach || v.high - v.low > 1) return false;
    span = {u.high - reach, v.low, v.high > v.low};
    return true;
}

VSTAB_TARGET_AVX2 inline __m256i RowBytes(const unsigned char* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The two neighbours of each lane's source from the upper and the lower row
// as 16-bit pairs: `pick` holds per 32-bit lane the shuffle that takes the
// pair from the bytes of one row; `lower` marks lanes one row below `top`.
struct NeighbourPairs {
    __m256i top, bottom;
};

VSTAB_TARGET_AVX2 inline NeighbourPairs SpanPairs(const unsigned char* row, ptrdiff_t pitch, bool twoRows, __m256i pick,
                                                  __m256i lower) {
    const __m256i upper = _mm256_shuffle_epi8(RowBytes(row), pick);
    const __m256i middle = _mm256_shuffle_epi8(RowBytes(row + pitch), pick);
    if (!twoRows) return {upper, middle};
    const __m256i below = _mm256_shuffle_epi8(RowBytes(row + 2 * pitch), pick);
    return {_mm256_blendv_epi8(upper, middle, lower), _mm256_blendv_epi8(middle, below, lower)};
}

// r = ((t << 9) + (q - t) fy) >> 18 with t, q the pairs weighted by
// (512 - fx, fx) in pmaddwd (t = p00 * 512 + (p10 - p00) * fx exactly),
// then the eight 32-bit results as bytes: lanes 0-3 in the low and 4-7 in
// the high dword returned.
VSTAB_TARGET_AVX2 inline void Bilinear8(const NeighbourPairs& pairs, __m256i fx, __m256i fy, unsigned char* out) {
    const __m256i weights = _mm256_or_si256(_mm256_sub_epi32(_mm256_set1_epi32(512), fx), _mm256_slli_epi32(fx, 16));
    const __m256i t = _mm256_madd_epi16(pairs.top, weights);
    const __m256i q = _mm256_madd_epi16(pairs.bottom, weights);
    const __m256i r = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_slli_epi32(t, 9), _mm256_mullo_epi32(_mm256_sub_epi32(q, t), fy)), 18);
    const __m256i words = _mm256_packus_epi32(r, r);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out, &low, 4);
    std::memcpy(out + 4, &high, 4);
}

// Eight samples at a time: positions in 64-bit lanes, their 1/512 units as
// 32-bit values; each sample's two neighbours of a row from the group's
// span, or else from one 32-bit gather ending with them, two bytes before it
// (column 2 and on: inside the plane's buffer even on its last row).
VSTAB_TARGET_AVX2 void PlaneWarpRowAvx2(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count,
                                        unsigned char* out) {
    int k = 0;
    // The gathers' byte offsets are 32-bit lanes: rows far from `rows` go the scalar way.
    const int64_t lastY = walk.y + (count > 0 ? (count - 1) * walk.dy : 0);
    const int64_t furthestRow = (std::max(walk.y, lastY) >> kPlaneShift) + 1;
    if (count >= 8 && furthestRow * std::abs(static_cast<int64_t>(pitch)) < (int64_t{1} << 30)) {
        const int64_t x = walk.x, y = walk.y, dx = walk.dx, dy = walk.dy;
        __m256i xa = _mm256_setr_epi64x(x, x + dx, x + 4 * dx, x + 5 * dx);
        __m256i xb = _mm256_setr_epi64x(x + 2 * dx, x + 3 * dx, x + 6 * dx, x + 7 * dx);
        __m256i ya = _mm256_setr_epi64x(y, y + dy, y + 4 * dy, y + 5 * dy);
        __m256i yb = _mm256_setr_epi64x(y + 2 * dy, y + 3 * dy, y + 6 * dy, y + 7 * dy);
        const __m256i step8x = _mm256_set1_epi64x(8 * dx), step8y = _mm256_set1_epi64x(8 * dy);
        const __m256i lowNine = _mm256_set1_epi32(511);
        const __m256i pitchLanes = _mm256_set1_epi32(static_cast<int>(pitch));
        // Bytes 2 and 3 of each gathered lane (p00, p10) as two 16-bit values.
        const __m256i pair = _mm256_setr_epi8(2, -1, 3, -1, 6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1, 2, -1, 3, -1,
                                              6, -1, 7, -1, 10, -1, 11, -1, 14, -1, 15, -1);
        // A span's shuffle: byte i and i + 1 as 16-bit values, i * 0x10001 added.
        const __m256i spanPair = _mm256_set1_epi32(static_cast<int>(0x80018000u));
        const int* base = reinterpret_cast<const int*>(rows - 2);
        WarpWalk group = walk;
        for (; k + 8 <= count; k += 8, out += 8, group.x += 8 * dx, group.y += 8 * dy) {
            const __m256i x9 = LowDwords(_mm256_srli_epi64(xa, kPlaneShift - 9), _mm256_srli_epi64(xb, kPlaneShift - 9));
            const __m256i y9 = LowDwords(_mm256_srli_epi64(ya, kPlaneShift - 9), _mm256_srli_epi64(yb, kPlaneShift - 9));
            xa = _mm256_add_epi64(xa, step8x), xb = _mm256_add_epi64(xb, step8x);
            ya = _mm256_add_epi64(ya, step8y), yb = _mm256_add_epi64(yb, step8y);
            const __m256i fx = _mm256_and_si256(x9, lowNine), fy = _mm256_and_si256(y9, lowNine);
            const __m256i u = _mm256_srli_epi32(x9, 9), v = _mm256_srli_epi32(y9, 9);
            NeighbourPairs pairs;
            Span span;
            if (SpanOf(group, 7, 14, span)) {
                const __m256i index = _mm256_sub_epi32(u, _mm256_set1_epi32(static_cast<int>(span.start)));
                const __m256i pick = _mm256_add_epi32(_mm256_mullo_epi32(index, _mm256_set1_epi32(0x10001)), spanPair);
                const __m256i lower = _mm256_cmpgt_epi32(v, _mm256_set1_epi32(static_cast<int>(span.top)));
                pairs = SpanPairs(rows + span.top * pitch + span.start, pitch, span.twoRows, pick, lower);
            } else {
                const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(v, pitchLanes), u);
                pairs = {
                    _mm256_shuffle_epi8(_mm256_i32gather_epi32(base, offset, 1), pair),
                    _mm256_shuffle_epi8(_mm256_i32gather_epi32(base, _mm256_add_epi32(offset, pitchLanes), 1), pair)};
            }
            Bilinear8(pairs, fx, fy, out);
        }
        walk.x += k * walk.dx, walk.y += k * walk.dy;
    }
    PlaneWarpRowScalar(rows, pitch, walk, count - k, out);
}

// Four samples of two interleaved bytes at a time, eight 32-bit lanes in
// output order (sample 0's first and second byte, sample 1's, ...), each
// with its sample's position; groups whose sources leave a span of 16 bytes
// take the scalar row.
VSTAB_TARGET_AVX2 void PairWarpRowAvx2(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count,
                                       unsigned char* out) {
    const int64_t x = walk.x, y = walk.y, dx = walk.dx, dy = walk.dy;
    __m256i xs = _mm256_setr_epi64x(x, x + dx, x + 2 * dx, x + 3 * dx);
    __m256i ys = _mm256_setr_epi64x(y, y + dy, y + 2 * dy, y + 3 * dy);
    const __m256i step4x = _mm256_set1_epi64x(4 * dx), step4y = _mm256_set1_epi64x(4 * dy);
    const __m256i lowNine = _mm256_set1_epi32(511);
    // Byte i and i + 2 (a component and the right neighbour's) as 16-bit
    // values, i = 2 (u - start) + the component.
    const __m256i spanPair =
        _mm256_setr_epi32(static_cast<int>(0x80028000u), static_cast<int>(0x80038001u), static_cast<int>(0x80028000u),
                          static_cast<int>(0x80038001u), static_cast<int>(0x80028000u), static_cast<int>(0x80038001u),
                          static_cast<int>(0x80028000u), static_cast<int>(0x80038001u));
    int k = 0;
    WarpWalk group = walk;
    for (; k + 4 <= count; k += 4, out += 8, group.x += 4 * dx, group.y += 4 * dy) {
        // Each 64-bit lane's low dword twice: the sample's value in both its lanes.
        const __m256i x9 = _mm256_shuffle_epi32(_mm256_srli_epi64(xs, kPlaneShift - 9), _MM_SHUFFLE(2, 2, 0, 0));
        const __m256i y9 = _mm256_shuffle_epi32(_mm256_srli_epi64(ys, kPlaneShift - 9), _MM_SHUFFLE(2, 2, 0, 0));
        xs = _mm256_add_epi64(xs, step4x), ys = _mm256_add_epi64(ys, step4y);
        Span span;
        if (!SpanOf(group, 3, 6, span)) {
            PairWarpRowScalar(rows, pitch, group, 4, out);
            continue;
        }
        const __m256i fx = _mm256_and_si256(x9, lowNine), fy = _mm256_and_si256(y9, lowNine);
        const __m256i index =
            _mm256_sub_epi32(_mm256_srli_epi32(x9, 9), _mm256_set1_epi32(static_cast<int>(span.start)));
        const __m256i pick = _mm256_add_epi32(_mm256_mullo_epi32(index, _mm256_set1_epi32(0x20002)), spanPair);
        const __m256i lower =
            _mm256_cmpgt_epi32(_mm256_srli_epi32(y9, 9), _mm256_set1_epi32(static_cast<int>(span.top)));
        Bilinear8(SpanPairs(rows + span.top * pitch + 2 * span.start, pitch, span.twoRows, pick, lower), fx, fy, out);
    }
    PairWarpRowScalar(rows, pitch, group, count - k, out);
}

#endif

constexpr KernelVariant<PlaneWarpRowFn> kPlaneWarpRows[] = {
    {"scalar", KernelTier::kScalar, PlaneWarpRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, PlaneWarpRowAvx2},
#endif
};

constexpr KernelVariant<PlaneWarpRowFn> kPairWarpRows[] = {
    {"scalar", KernelTier::kScalar, PairWarpRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, PairWarpRowAvx2},
#endif
};

}  // namespace

void PlaneWarpRowScalar(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count, unsigned char* out) {
    for (int k = 0; k < count; ++k, walk.x += walk.dx, walk.y += walk.dy) {
        const int64_t u = walk.x >> kPlaneShift, v = walk.y >> kPlaneShift;
        const int fx = static_cast<int>((walk.x >> (kPlaneShift - 9)) & 511);
        const int fy = static_cast<int>((walk.y >> (kPlaneShift - 9)) & 511);
        const unsigned char* p = rows + v * pitch + u;
        const int t = p[0] * 512 + (p[1] - p[0]) * fx;
        const int q = p[pitch] * 512 + (p[pitch + 1] - p[pitch]) * fx;
        out[k] = static_cast<unsigned char>((t * 512 + (q - t) * fy) >> 18);
    }
}

std::span<const KernelVariant<PlaneWarpRowFn>> PlaneWarpRowVariants() { return kPlaneWarpRows; }

void PairWarpRowScalar(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count, unsigned char* out) {
    for (int k = 0; k < count; ++k, out += 2, walk.x += walk.dx, walk.y += walk.dy) {
        const int64_t u = walk.x >> kPlaneShift, v = walk.y >> kPlaneShift;
        const int fx = static_cast<int>((walk.x >> (kPlaneShift - 9)) & 511);
        const int fy = static_cast<int>((walk.y >> (kPlaneShift - 9)) & 511);
        const unsigned char* p00 = rows + v * pitch + 2 * u;
        for (int c = 0; c < 2; ++c) {
            const unsigned char* p = p00 + c;
            const int t = p[0] * 512 + (p[2] - p[0]) * fx;
            const int q = p[pitch] * 512 + (p[pitch + 2] - p[pitch]) * fx;
            out[c] = static_cast<unsigned char>((t * 512 + (q - t) * fy) >> 18);
        }
    }
}

std::span<const KernelVariant<PlaneWarpRowFn>> PairWarpRowVariants() { return kPairWarpRows; }

void WarpRowScalar(const WarpSource& source, int precision, WarpWalk walk, int count, unsigned char* out) {
    if (precision == 15) {
        WarpRowScalarAt<15>(source, walk, count, out);
    } else {
        WarpRowScalarAt<31>(source, walk, count, out);
    }
}

std::span<const KernelVariant<WarpRowFn>> WarpRowVariants() { return kWarpRows; }

}  // namespace vstab
