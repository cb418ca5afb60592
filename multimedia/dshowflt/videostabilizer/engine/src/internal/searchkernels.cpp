/*
 * Computes how badly the newest image matches the frame before at one trial offset, with a scalar
 * reference and vector versions that return the same number. PrepareSearchPoints must run first:
 * it folds the earlier image and the brightness change into four ints per point, so the costs read
 * only the newest image. Each cost then works through chunks of points, stopping between chunks
 * once the bound is reached. The vector versions pass points that do not fill a register to the
 * scalar term. Nothing here keeps mutable state between calls.
 */
#include "searchkernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace vstab {

// Nothing is range-checked, so each point must already lie inside the image. The last two ints of
// an input point are ignored. With w = 100, point (5, 2), level 90 and bias 3, the entry becomes
// 5, 2, 205, 93.
void PrepareSearchPoints(const int* previous, int w, const int* points, int count, int bias, int* prepared) {
    for (int i = 0; i < count; ++i, points += 4, prepared += kSearchPointInts) {
        const int at = points[1] * w + points[0];
        prepared[0] = points[0];
        prepared[1] = points[1];
        prepared[2] = at;
        prepared[3] = previous[at] + bias;
    }
}

namespace {

// One point's term, the scalar reference's.
inline int PointTerm(const int* current, int w, int h, const int* p, int ox, int oy) {
    // x and y are tested separately because an x beyond the left or right edge would still give a
    // valid index, but in a neighbouring row.
    const int x = p[0] + ox, y = p[1] + oy;
    if (x < 0 || y < 0 || x >= w || y >= h) return kSearchResidualCap;
    return std::min(std::abs(current[static_cast<ptrdiff_t>(y) * w + x] - p[3]), kSearchResidualCap);
}

}  // namespace

// A result at or above bound tells only that the offset is no better than the bound, not its full
// cost. With bound 1000, a first chunk of 16 capped points gives 1024 and ends the sum there. A
// bound of 0 or less, or a count of 0, returns 0.
long long SearchCostScalar(const int* current, int w, int h, const int* prepared, int count, int ox, int oy,
                           long long bound) {
    long long cost = 0;
    for (int first = 0; first < count && cost < bound; first += kSearchCostChunk) {
        const int end = std::min(count, first + kSearchCostChunk);
        for (int i = first; i < end; ++i) cost += PointTerm(current, w, h, prepared + kSearchPointInts * i, ox, oy);
    }
    return cost;
}

// The fast variants keep the reference's chunks and their looks at the
// bound, so the partial sums, and the result, are the same. Each is one
// function throughout: a call per chunk of 16 points would cost about as
// much as the chunk.
namespace {

#if defined(VSTAB_HAVE_SSE2)

// The four fields of four prepared points, each point in the same lane.
struct Fields128 {
    __m128i x, y, at, expected;
};

// Transposes four points of four ints: the 32-bit unpacks pair up a with b and c with d, and the
// 64-bit unpacks join the pairs into one register per field.
inline Fields128 Load4(const int* p) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m128i abLow = _mm_unpacklo_epi32(a, b), cdLow = _mm_unpacklo_epi32(c, d);
    const __m128i abHigh = _mm_unpackhi_epi32(a, b), cdHigh = _mm_unpackhi_epi32(c, d);
    return {_mm_unpacklo_epi64(abLow, cdLow), _mm_unpackhi_epi64(abLow, cdLow), _mm_unpacklo_epi64(abHigh, cdHigh),
            _mm_unpackhi_epi64(abHigh, cdHigh)};
}

// Lanes where 0 <= v < hi (SSE2 compares signed only).
inline __m128i Within(__m128i v, __m128i hi) {
    return _mm_andnot_si128(_mm_cmplt_epi32(v, _mm_setzero_si128()), _mm_cmplt_epi32(v, hi));
}

// sign is 0 or -1 per lane. For -5 the xor gives 4, and subtracting -1 gives 5.
inline __m128i Abs(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

// Each mask lane must be all ones or all zeros, as the comparisons produce; other masks would mix
// bits of both values.
inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

// Built from a comparison because SSE2 has no minimum for 32-bit lanes.
inline __m128i Min(__m128i a, __m128i b) { return Select(_mm_cmpgt_epi32(a, b), b, a); }

// Adds the swapped halves, then the swapped neighbours: 1, 2, 3, 4 becomes 4, 6, 4, 6 and then 10
// in the lowest lane.
inline int HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

long long SearchCostSse2(const int* current, int w, int h, const int* prepared, int count, int ox, int oy,
                         long long bound) {
    const __m128i width = _mm_set1_epi32(w), height = _mm_set1_epi32(h);
    const __m128i offsetX = _mm_set1_epi32(ox), offsetY = _mm_set1_epi32(oy);
    const __m128i cap = _mm_set1_epi32(kSearchResidualCap);
    // Added to a point's stored index it gives the offset position's index. With w = 100, offset
    // (-3, 1) gives 97, which takes point (5, 2) from 205 to 302, that is (2, 3).
    const int shift = oy * w + ox;  // only used where the point stays inside
    long long cost = 0;
    for (int first = 0; first < count && cost < bound; first += kSearchCostChunk) {
        const int end = std::min(count, first + kSearchCostChunk);
        __m128i sum = _mm_setzero_si128();
        int i = first;
        for (; end - i >= 4; i += 4) {
            const Fields128 f = Load4(prepared + kSearchPointInts * i);
            const __m128i inside =
                _mm_and_si128(Within(_mm_add_epi32(f.x, offsetX), width), Within(_mm_add_epi32(f.y, offsetY), height));
            // No gather before AVX2: the lanes inside are read one by one.
            alignas(16) int at[4], in[4], after[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(at), f.at);
            _mm_store_si128(reinterpret_cast<__m128i*>(in), inside);
            // The 0 for an outside lane is a filler; the Select below replaces that lane's term
            // with the cap.
            for (int l = 0; l < 4; ++l) after[l] = in[l] ? current[at[l] + shift] : 0;
            const __m128i difference =
                _mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(after)), f.expected);
            sum = _mm_add_epi32(sum, Select(inside, Min(Abs(difference), cap), cap));
        }
        // An int is wide enough: a chunk adds at most 16 * 64 = 1024.
        int total = HorizontalSum(sum);
        // Only the last chunk can leave points over, as 16 is a multiple of 4. With count 22 it
        // holds 6 points: one group of four and two done here.
        for (; i < end; ++i) total += PointTerm(current, w, h, prepared + kSearchPointInts * i, ox, oy);
        cost += total;
    }
    return cost;
}

#endif

#if defined(VSTAB_HAVE_AVX2)

// The fields of eight prepared points (in the lane order of 256-bit
// unpacking: the lanes are summed, their order does not matter).
struct Fields256 {
    __m256i x, y, at, expected;
};

// Each register holds two points and the unpacks work within 128-bit halves, so the lanes come out
// as points 0, 2, 4, 6, 1, 3, 5, 7. All four fields share that order, which keeps each point's
// values together.
VSTAB_TARGET_AVX2 inline Fields256 Load8(const int* p) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24));
    const __m256i abLow = _mm256_unpacklo_epi32(a, b), cdLow = _mm256_unpacklo_epi32(c, d);
    const __m256i abHigh = _mm256_unpackhi_epi32(a, b), cdHigh = _mm256_unpackhi_epi32(c, d);
    return {_mm256_unpacklo_epi64(abLow, cdLow), _mm256_unpackhi_epi64(abLow, cdLow),
            _mm256_unpacklo_epi64(abHigh, cdHigh), _mm256_unpackhi_epi64(abHigh, cdHigh)};
}

// The operands are swapped because AVX2 offers greater-than but no less-than for integers.
VSTAB_TARGET_AVX2 inline __m256i Within(__m256i v, __m256i hi) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v), _mm256_cmpgt_epi32(hi, v));
}

VSTAB_TARGET_AVX2 long long SearchCostAvx2(const int* current, int w, int h, const int* prepared, int count, int ox,
                                           int oy, long long bound) {
    const __m256i width = _mm256_set1_epi32(w), height = _mm256_set1_epi32(h);
    const __m256i offsetX = _mm256_set1_epi32(ox), offsetY = _mm256_set1_epi32(oy);
    const __m256i cap = _mm256_set1_epi32(kSearchResidualCap);
    const __m256i shift = _mm256_set1_epi32(oy * w + ox);  // only used where the point stays inside
    long long cost = 0;
    for (int first = 0; first < count && cost < bound; first += kSearchCostChunk) {
        const int end = std::min(count, first + kSearchCostChunk);
        __m256i sum = _mm256_setzero_si256();
        int i = first;
        for (; end - i >= 8; i += 8) {
            const Fields256 f = Load8(prepared + kSearchPointInts * i);
            // Lanes are all ones or all zeros, which suits both later uses: the gather looks at a
            // lane's top bit, the blend at the top bit of every byte.
            const __m256i inside = _mm256_and_si256(Within(_mm256_add_epi32(f.x, offsetX), width),
                                                    Within(_mm256_add_epi32(f.y, offsetY), height));
            // Lanes outside read nothing: their term is the cap.
            const __m256i after =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), current, _mm256_add_epi32(f.at, shift), inside, 4);
            const __m256i residual = _mm256_min_epi32(_mm256_abs_epi32(_mm256_sub_epi32(after, f.expected)), cap);
            sum = _mm256_add_epi32(sum, _mm256_blendv_epi8(cap, residual, inside));
        }
        // Folds the upper four lanes onto the lower four so that the 128-bit sum can finish.
        int total = HorizontalSum(_mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1)));
        // Up to seven points of the last chunk end here, so a chunk of six runs entirely on the
        // scalar term.
        for (; i < end; ++i) total += PointTerm(current, w, h, prepared + kSearchPointInts * i, ox, oy);
        cost += total;
    }
    return cost;
}

#endif

// The vector entries depend on the build's macros, while the scalar one is unconditional, so the
// table is never empty. The tier beside each function names the instruction set it needs.
const KernelVariant<SearchCostFn> kSearchCostVariants[] = {
    {"scalar", KernelTier::kScalar, SearchCostScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, SearchCostSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, SearchCostAvx2},
#endif
};

}  // namespace

// The span views a table with static lifetime, so callers may keep it.
std::span<const KernelVariant<SearchCostFn>> SearchCostVariants() { return kSearchCostVariants; }

}  // namespace vstab
