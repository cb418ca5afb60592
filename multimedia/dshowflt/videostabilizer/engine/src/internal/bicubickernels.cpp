#include "bicubickernels.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace vstab {
namespace {

constexpr int kPixelShift = 37;

// One output pixel at (x, y), clamping every tap into the frame.
inline void BicubicPixel(const WarpSource& s, const CubicWeights& weights, int64_t x, int64_t y, unsigned char* out) {
    const int u = static_cast<int>(x >> kPixelShift), v = static_cast<int>(y >> kPixelShift);
    const int* wx = weights.taps[(x >> (kPixelShift - 8)) & 255];
    const int* wy = weights.taps[(y >> (kPixelShift - 8)) & 255];
    int columns[4];
    for (int i = 0; i < 4; ++i) columns[i] = 3 * std::clamp(u - 1 + i, 0, s.width - 1);
    int sums[3] = {0, 0, 0};
    for (int j = 0; j < 4; ++j) {
        const unsigned char* row = s.pixels + static_cast<ptrdiff_t>(std::clamp(v - 1 + j, 0, s.height - 1)) * s.stride;
        for (int b = 0; b < 3; ++b) {
            const int across = wx[0] * row[columns[0] + b] + wx[1] * row[columns[1] + b] +
                               wx[2] * row[columns[2] + b] + wx[3] * row[columns[3] + b];
            sums[b] += wy[j] * across;
        }
    }
    for (int b = 0; b < 3; ++b) out[b] = static_cast<unsigned char>(std::clamp((sums[b] + (1 << 19)) >> 20, 0, 255));
}

// Positions outside the bilinear rows' area (beyond the last column or row
// by more than 1/512 pixel) get the fill colour.
inline bool Outside(const WarpSource& s, int64_t x, int64_t y) {
    const int64_t band = int64_t{1} << (kPixelShift - 9);
    const int64_t lastX = static_cast<int64_t>(s.width - 1) << kPixelShift;
    const int64_t lastY = static_cast<int64_t>(s.height - 1) << kPixelShift;
    return x < 0 || y < 0 || x >= lastX + band || y >= lastY + band;
}

// The plane rows' samples, every tap inside: the weighted sum of the four
// taps of each of the four rows, rounded once.
template <int Channels>
void PlaneBicubicSamples(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights, WarpWalk walk,
                         int count, unsigned char* out) {
    for (int k = 0; k < count; ++k, out += Channels, walk.x += walk.dx, walk.y += walk.dy) {
        const int64_t u = walk.x >> kPixelShift, v = walk.y >> kPixelShift;
        const int* wx = weights.taps[(walk.x >> (kPixelShift - 8)) & 255];
        const int* wy = weights.taps[(walk.y >> (kPixelShift - 8)) & 255];
        const unsigned char* first = rows + (v - 1) * pitch + (u - 1) * Channels;
        for (int c = 0; c < Channels; ++c) {
            int sum = 0;
            for (int j = 0; j < 4; ++j) {
                const unsigned char* p = first + j * pitch + c;
                sum += wy[j] * (wx[0] * p[0] + wx[1] * p[Channels] + wx[2] * p[2 * Channels] + wx[3] * p[3 * Channels]);
            }
            out[c] = static_cast<unsigned char>(std::clamp((sum + (1 << 19)) >> 20, 0, 255));
        }
    }
}

#if defined(VSTAB_HAVE_AVX2)

// Row j's four taps of a pixel, the channels' sums across them in the low
// three 32-bit lanes of its 128-bit lane: the 12 bytes at the tap (taps
// 0..3, three channels each) paired by channel, multiplied and added
// (pmaddwd), then the taps 2-3 sums moved under the taps 0-1 ones. // Two pixels at once, one in each 128-bit lane: row j's taps as Across.
VSTAB_TARGET_AVX2 inline __m256i Across2(const unsigned char* p, const unsigned char* q, __m256i weights01,
                                         __m256i weights23) {
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), 1);
    const __m256i first = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(0, -1, 3, -1, 1, -1, 4, -1, 2, -1, 5, -1, 6, -1, 9, -1, 0, -1, 3, -1, 1, -1, 4, -1, 2,
                                -1, 5, -1, 6, -1, 9, -1));
    const __m256i second = _mm256_shuffle_epi8(
        bytes, _mm256_setr_epi8(7, -1, 10, -1, 8, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1, -1, 7, -1, 10, -1, 8, -1, 11,
                                -1, -1, -1, -1, -1, -1, -1, -1, -1));
    const __m256i low = _mm256_madd_epi16(first, weights01);
    const __m256i high = _mm256_madd_epi16(second, weights23);
    return _mm256_add_epi32(low, _mm256_alignr_epi8(high, low, 12));
}

VSTAB_TARGET_AVX2 void BicubicRowAvx2(const WarpSource& s, const CubicWeights& weights, WarpWalk walk, int count,
                                      unsigned char* out) {
    // Positions whose taps lie in the frame and whose 16-byte loads stay
    // inside its rows: u in 1 .. width - 6, v in 1 .. height - 3; the
    // others go through the scalar pixel.
    const int64_t lowX = int64_t{1} << kPixelShift, lowY = int64_t{1} << kPixelShift;
    const int64_t highX = static_cast<int64_t>(s.width - 5) << kPixelShift;
    const int64_t highY = static_cast<int64_t>(s.height - 2) << kPixelShift;
    const auto inside = [&](int64_t x, int64_t y) { return x >= lowX && y >= lowY && x < highX && y < highY; };
    int64_t x = walk.x, y = walk.y;
    int k = 0;
    for (; k + 1 < count; k += 2, out += 6, x += 2 * walk.dx, y += 2 * walk.dy) {
        const int64_t x1 = x + walk.dx, y1 = y + walk.dy;
        if (!inside(x, y) || !inside(x1, y1)) {
            BicubicRowScalar(s, weights, WarpWalk{x, y, walk.dx, walk.dy}, 2, out);
            continue;
        }
        const int u0 = static_cast<int>(x >> kPixelShift), v0 = static_cast<int>(y >> kPixelShift);
        const int u1 = static_cast<int>(x1 >> kPixelShift), v1 = static_cast<int>(y1 >> kPixelShift);
        const int16_t* lanes0 = weights.lanes[(x >> (kPixelShift - 8)) & 255];
        const int16_t* lanes1 = weights.lanes[(x1 >> (kPixelShift - 8)) & 255];
        const int* wy0 = weights.taps[(y >> (kPixelShift - 8)) & 255];
        const int* wy1 = weights.taps[(y1 >> (kPixelShift - 8)) & 255];
        const __m256i weights01 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes0))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(lanes1)), 1);
        const __m256i weights23 = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(lanes0 + 8))),
            _mm_load_si128(reinterpret_cast<const __m128i*>(lanes1 + 8)), 1);
        const unsigned char* p = s.pixels + static_cast<ptrdiff_t>(v0 - 1) * s.stride + 3 * (u0 - 1);
        const unsigned char* q = s.pixels + static_cast<ptrdiff_t>(v1 - 1) * s.stride + 3 * (u1 - 1);
        __m256i sums = _mm256_setzero_si256();
        for (int j = 0; j < 4; ++j, p += s.stride, q += s.stride) {
            const __m256i wy = _mm256_setr_epi32(wy0[j], wy0[j], wy0[j], wy0[j], wy1[j], wy1[j], wy1[j], wy1[j]);
            sums = _mm256_add_epi32(sums, _mm256_mullo_epi32(Across2(p, q, weights01, weights23), wy));
        }
        const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << 19)), 20);
        const __m256i words = _mm256_packs_epi32(rounded, rounded);
        const __m256i packed = _mm256_packus_epi16(words, words);
        const uint32_t first = static_cast<uint32_t>(_mm256_cvtsi256_si32(packed));
        const uint32_t second = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm256_extracti128_si256(packed, 1)));
        std::memcpy(out, &first, 3);
        std::memcpy(out + 3, &second, 3);
    }
    if (k < count) BicubicRowScalar(s, weights, WarpWalk{x, y, walk.dx, walk.dy}, 1, out);
}

// --- plane rows ---------------------------------------------------------------

// Where a group's taps lie within 16 bytes of each of its rows and its
// sources within two rows (a near-identity motion), each row is one 16-byte
// load, and a byte shuffle spreads the taps of every sample to 16-bit
// values for pmaddwd with the horizontal weights; the vertical weights
// multiply the rows' sums in 32-bit lanes. The loads end on the last tap of
// the group's rightmost sample, inside the plane by the walk's contract.
// `reach`: the samples one load holds.
struct TapSpan {
    int64_t start;  // the loads' first sample
    int64_t top;    // the row of the upper taps' first row
    bool twoRows;
};

inline bool TapSpanOf(const WarpWalk& group, int last, int reach, TapSpan& span) {
    const int64_t u0 = group.x >> kPixelShift, u1 = (group.x + last * group.dx) >> kPixelShift;
    const int64_t v0 = group.y >> kPixelShift, v1 = (group.y + last * group.dy) >> kPixelShift;
    const int64_t low = std::min(u0, u1), high = std::max(u0, u1);
    if (high - low > reach - 4 || high + 3 < reach || std::abs(v1 - v0) > 1) return false;
    span = {high + 3 - reach, std::min(v0, v1) - 1, v0 != v1};
    return true;
}

VSTAB_TARGET_AVX2 inline __m256i Broadcast16(const unsigned char* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// The five rows a span can touch (the fifth only for two rows).
struct SpanRows {
    __m256i row[5];
};

VSTAB_TARGET_AVX2 inline SpanRows LoadSpanRows(const unsigned char* first, ptrdiff_t pitch, bool twoRows) {
    SpanRows r;
    for (int j = 0; j < 4; ++j) r.row[j] = Broadcast16(first + j * pitch);
    r.row[4] = twoRows ? Broadcast16(first + 4 * pitch) : r.row[3];
    return r;
}

// Row j's taps under `pick`, from row j + 1 where `lower` marks the sample.
VSTAB_TARGET_AVX2 inline __m256i RowTaps(const SpanRows& r, int j, bool twoRows, __m256i pick, __m256i lower) {
    const __m256i upper = _mm256_shuffle_epi8(r.row[j], pick);
    if (!twoRows) return upper;
    return _mm256_blendv_epi8(upper, _mm256_shuffle_epi8(r.row[j + 1], pick), lower);
}

// The eight rounded sums (in lane order 0, 1, 4, 5, 2, 3, 6, 7) clamped to
// bytes in sample order.
VSTAB_TARGET_AVX2 inline void StoreRounded8(__m256i sums, unsigned char* out) {
    const __m256i rounded = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1 << 19)), 20);
    const __m256i ordered = _mm256_permutevar8x32_epi32(rounded, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    const __m256i words = _mm256_packs_epi32(ordered, ordered);
    const __m256i bytes = _mm256_packus_epi16(words, words);
    const uint32_t low = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 0));
    const uint32_t high = static_cast<uint32_t>(_mm256_extract_epi32(bytes, 4));
    std::memcpy(out, &low, 4);
    std::memcpy(out + 4, &high, 4);
}

// The 16-bit word w of each 64-bit lane in all four of its words.
VSTAB_TARGET_AVX2 inline __m256i SpreadLowWord(__m256i v) {
    return _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0), 0);
}

// Eight samples at a time: `a` holds samples 0, 1 | 2, 3 and `b` 4, 5 | 6,
// 7, one sample's four taps (16-bit) in each 64-bit lane.
VSTAB_TARGET_AVX2 void PlaneBicubicRowAvx2(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights,
                                           WarpWalk walk, int count, unsigned char* out) {
    const int64_t x = walk.x, y = walk.y, dx = walk.dx, dy = walk.dy;
    __m256i xa = _mm256_setr_epi64x(x, x + dx, x + 2 * dx, x + 3 * dx);
    __m256i xb = _mm256_setr_epi64x(x + 4 * dx, x + 5 * dx, x + 6 * dx, x + 7 * dx);
    __m256i ya = _mm256_setr_epi64x(y, y + dy, y + 2 * dy, y + 3 * dy);
    __m256i yb = _mm256_setr_epi64x(y + 4 * dy, y + 5 * dy, y + 6 * dy, y + 7 * dy);
    const __m256i step8x = _mm256_set1_epi64x(8 * dx), step8y = _mm256_set1_epi64x(8 * dy);
    const __m256i byteMask = _mm256_set1_epi64x(255);
    // Taps i = 0..3 of a sample whose first tap is byte n: bytes n + i as 16-bit values.
    const __m256i tapOffsets = _mm256_set1_epi64x(static_cast<long long>(0x8003800280018000ull));
    // w0..w3 of each fraction: words 4..7 of its lanes.
    const long long* horizontal = reinterpret_cast<const long long*>(&weights.lanes[0][4]);
    int k = 0;
    WarpWalk group = walk;
    for (; k + 8 <= count; k += 8, out += 8, group.x += 8 * dx, group.y += 8 * dy) {
        const __m256i curXa = xa, curXb = xb, curYa = ya, curYb = yb;
        xa = _mm256_add_epi64(xa, step8x), xb = _mm256_add_epi64(xb, step8x);
        ya = _mm256_add_epi64(ya, step8y), yb = _mm256_add_epi64(yb, step8y);
        TapSpan span;
        if (!TapSpanOf(group, 7, 16, span)) {
            PlaneBicubicSamples<1>(rows, pitch, weights, group, 8, out);
            continue;
        }
        const __m256i first = _mm256_set1_epi64x(span.start + 1);  // tap 0 is one sample left
        const __m256i pickA =
            _mm256_add_epi64(SpreadLowWord(_mm256_sub_epi64(_mm256_srli_epi64(curXa, kPixelShift), first)), tapOffsets);
        const __m256i pickB =
            _mm256_add_epi64(SpreadLowWord(_mm256_sub_epi64(_mm256_srli_epi64(curXb, kPixelShift), first)), tapOffsets);
        const __m256i wxA = _mm256_i64gather_epi64(
            horizontal, _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(curXa, kPixelShift - 8), byteMask), 2), 8);
        const __m256i wxB = _mm256_i64gather_epi64(
            horizontal, _mm256_slli_epi64(_mm256_and_si256(_mm256_srli_epi64(curXb, kPixelShift - 8), byteMask), 2), 8);
        const __m256i top = _mm256_set1_epi64x(span.top + 1);
        const __m256i lowerA = _mm256_cmpgt_epi64(_mm256_srli_epi64(curYa, kPixelShift), top);
        const __m256i lowerB = _mm256_cmpgt_epi64(_mm256_srli_epi64(curYb, kPixelShift), top);
        // The vertical fractions' first weight, in the sums' lane order.
        const __m256i fy = _mm256_castps_si256(_mm256_shuffle_ps(
            _mm256_castsi256_ps(_mm256_and_si256(_mm256_srli_epi64(curYa, kPixelShift - 8), byteMask)),
            _mm256_castsi256_ps(_mm256_and_si256(_mm256_srli_epi64(curYb, kPixelShift - 8), byteMask)),
            _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i wyIndex = _mm256_slli_epi32(fy, 2);
        const SpanRows r = LoadSpanRows(rows + span.top * pitch + span.start, pitch, span.twoRows);
        __m256i sums = _mm256_setzero_si256();
        for (int j = 0; j < 4; ++j) {
            const __m256i a = _mm256_madd_epi16(RowTaps(r, j, span.twoRows, pickA, lowerA), wxA);
            const __m256i b = _mm256_madd_epi16(RowTaps(r, j, span.twoRows, pickB, lowerB), wxB);
            const __m256i across = _mm256_hadd_epi32(a, b);
            const __m256i wy =
                _mm256_i32gather_epi32(&weights.taps[0][0], _mm256_add_epi32(wyIndex, _mm256_set1_epi32(j)), 4);
            sums = _mm256_add_epi32(sums, _mm256_mullo_epi32(across, wy));
        }
        StoreRounded8(sums, out);
    }
    PlaneBicubicSamples<1>(rows, pitch, weights, group, count - k, out);
}

// One value in every element of the low and of the high 128-bit lane.
VSTAB_TARGET_AVX2 inline __m256i Lanes16(int low, int high) {
    return _mm256_setr_m128i(_mm_set1_epi16(static_cast<short>(low)), _mm_set1_epi16(static_cast<short>(high)));
}
VSTAB_TARGET_AVX2 inline __m256i Lanes32(int low, int high) {
    return _mm256_setr_m128i(_mm_set1_epi32(low), _mm_set1_epi32(high));
}
VSTAB_TARGET_AVX2 inline __m256i Lanes64(long long low, long long high) {
    return _mm256_setr_m128i(_mm_set1_epi64x(low), _mm_set1_epi64x(high));
}

// w0..w3 of a fraction as four 16-bit values: words 4..7 of its lanes.
inline long long HorizontalTaps(const CubicWeights& weights, int fraction) {
    long long taps;
    std::memcpy(&taps, &weights.lanes[fraction][4], sizeof(taps));
    return taps;
}

// Four samples of two interleaved bytes at a time, one sample in each
// 128-bit lane: samples 0 | 1 in `a`, 2 | 3 in `b`, each lane the sample's
// four taps of its first byte, then of its second, as 16-bit values; the
// sums in lane order 0, 0, 2, 2 | 1, 1, 3, 3 (first byte, second byte).
VSTAB_TARGET_AVX2 void PairBicubicRowAvx2(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights,
                                          WarpWalk walk, int count, unsigned char* out) {
    // Tap i of byte c of a sample whose taps start at byte n: byte n + 2 i + c.
    const __m256i tapOffsets = _mm256_setr_epi16(
        static_cast<short>(0x8000), static_cast<short>(0x8002), static_cast<short>(0x8004), static_cast<short>(0x8006),
        static_cast<short>(0x8001), static_cast<short>(0x8003), static_cast<short>(0x8005), static_cast<short>(0x8007),
        static_cast<short>(0x8000), static_cast<short>(0x8002), static_cast<short>(0x8004), static_cast<short>(0x8006),
        static_cast<short>(0x8001), static_cast<short>(0x8003), static_cast<short>(0x8005), static_cast<short>(0x8007));
    int k = 0;
    WarpWalk group = walk;
    for (; k + 4 <= count; k += 4, out += 8, group.x += 4 * walk.dx, group.y += 4 * walk.dy) {
        TapSpan span;
        if (!TapSpanOf(group, 3, 8, span)) {
            PlaneBicubicSamples<2>(rows, pitch, weights, group, 4, out);
            continue;
        }
        int firstByte[4], lower[4], fx[4], fy[4];
        for (int s = 0; s < 4; ++s) {
            const int64_t px = group.x + s * group.dx, py = group.y + s * group.dy;
            firstByte[s] = static_cast<int>(2 * ((px >> kPixelShift) - 1 - span.start));
            lower[s] = (py >> kPixelShift) > span.top + 1 ? -1 : 0;
            fx[s] = static_cast<int>((px >> (kPixelShift - 8)) & 255);
            fy[s] = static_cast<int>((py >> (kPixelShift - 8)) & 255);
        }
        const __m256i pickA = _mm256_add_epi16(Lanes16(firstByte[0], firstByte[1]), tapOffsets);
        const __m256i pickB = _mm256_add_epi16(Lanes16(firstByte[2], firstByte[3]), tapOffsets);
        const __m256i lowerA = Lanes32(lower[0], lower[1]), lowerB = Lanes32(lower[2], lower[3]);
        const __m256i wxA = Lanes64(HorizontalTaps(weights, fx[0]), HorizontalTaps(weights, fx[1]));
        const __m256i wxB = Lanes64(HorizontalTaps(weights, fx[2]), HorizontalTaps(weights, fx[3]));
        const SpanRows r = LoadSpanRows(rows + span.top * pitch + 2 * span.start, pitch, span.twoRows);
        __m256i sums = _mm256_setzero_si256();
        for (int j = 0; j < 4; ++j) {
            const __m256i a = _mm256_madd_epi16(RowTaps(r, j, span.twoRows, pickA, lowerA), wxA);
            const __m256i b = _mm256_madd_epi16(RowTaps(r, j, span.twoRows, pickB, lowerB), wxB);
            const __m256i wy = _mm256_setr_epi32(weights.taps[fy[0]][j], weights.taps[fy[0]][j], weights.taps[fy[2]][j],
                                                 weights.taps[fy[2]][j], weights.taps[fy[1]][j], weights.taps[fy[1]][j],
                                                 weights.taps[fy[3]][j], weights.taps[fy[3]][j]);
            sums = _mm256_add_epi32(sums, _mm256_mullo_epi32(_mm256_hadd_epi32(a, b), wy));
        }
        StoreRounded8(sums, out);
    }
    PlaneBicubicSamples<2>(rows, pitch, weights, group, count - k, out);
}

#endif  // VSTAB_HAVE_AVX2

const KernelVariant<BicubicRowFn> kBicubicRows[] = {
    {"scalar", KernelTier::kScalar, BicubicRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, BicubicRowAvx2},
#endif
};

const KernelVariant<PlaneBicubicRowFn> kPlaneBicubicRows[] = {
    {"scalar", KernelTier::kScalar, PlaneBicubicRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, PlaneBicubicRowAvx2},
#endif
};

const KernelVariant<PlaneBicubicRowFn> kPairBicubicRows[] = {
    {"scalar", KernelTier::kScalar, PairBicubicRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, PairBicubicRowAvx2},
#endif
};

}  // namespace

void CubicWeights::Spread() {
    for (int i = 0; i < 256; ++i) {
        const int* w = taps[i];
        const int order[16] = {w[0], w[1], w[0], w[1], w[0], w[1], w[2], w[3], w[2], w[3], w[2], w[3], 0, 0, 0, 0};
        for (int k = 0; k < 16; ++k) lanes[i][k] = static_cast<int16_t>(order[k]);
    }
}

void BicubicRowScalar(const WarpSource& source, const CubicWeights& weights, WarpWalk walk, int count,
                      unsigned char* out) {
    int64_t x = walk.x, y = walk.y;
    for (int k = 0; k < count; ++k, out += 3, x += walk.dx, y += walk.dy) {
        if (Outside(source, x, y))
            std::memcpy(out, source.fill, 3);
        else
            BicubicPixel(source, weights, x, y, out);
    }
}

std::span<const KernelVariant<BicubicRowFn>> BicubicRowVariants() { return kBicubicRows; }

void PlaneBicubicRowScalar(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights, WarpWalk walk,
                           int count, unsigned char* out) {
    PlaneBicubicSamples<1>(rows, pitch, weights, walk, count, out);
}

void PairBicubicRowScalar(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights, WarpWalk walk,
                          int count, unsigned char* out) {
    PlaneBicubicSamples<2>(rows, pitch, weights, walk, count, out);
}

std::span<const KernelVariant<PlaneBicubicRowFn>> PlaneBicubicRowVariants() { return kPlaneBicubicRows; }
std::span<const KernelVariant<PlaneBicubicRowFn>> PairBicubicRowVariants() { return kPairBicubicRows; }

}  // namespace vstab
