#include "searchkernels.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace vstab {

namespace {

// One point's term, the scalar reference's.
inline int PointTerm(const int* previous, const int* current, int w, int h, const int* p, int ox, int oy, int bias) {
    const int x = p[0] + ox, y = p[1] + oy;
    if (x < 0 || y < 0 || x >= w || y >= h) return kSearchResidualCap;
    const int residual =
        std::abs(current[static_cast<ptrdiff_t>(y) * w + x] - previous[static_cast<ptrdiff_t>(p[1]) * w + p[0]] - bias);
    return std::min(residual, kSearchResidualCap);
}

// The chunked sum with `chunkSum` adding the terms of points first .. end - 1.
// The chunks and the looks at the bound are the reference's whatever the
// variant, so the partial sums, and the result, are the same.
template <typename ChunkSum>
inline long long ChunkedCost(int count, long long bound, ChunkSum chunkSum) {
    long long cost = 0;
    for (int first = 0; first < count && cost < bound; first += kSearchCostChunk)
        cost += chunkSum(first, std::min(count, first + kSearchCostChunk));
    return cost;
}

}  // namespace

long long SearchCostScalar(const int* previous, const int* current, int w, int h, const int* points, int count, int ox,
                           int oy, int bias, long long bound) {
    return ChunkedCost(count, bound, [&](int first, int end) {
        int sum = 0;
        for (int i = first; i < end; ++i) sum += PointTerm(previous, current, w, h, points + 4 * i, ox, oy, bias);
        return sum;
    });
}

namespace {

#if defined(VSTAB_HAVE_SSE2)

// The x and y of four points (in the order x0 x2 x1 x3: the lanes are summed,
// their order does not matter).
inline void LoadXy4(const int* p, __m128i& x, __m128i& y) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    const __m128i ab = _mm_unpacklo_epi32(a, b);  // x0 x1 y0 y1
    const __m128i cd = _mm_unpacklo_epi32(c, d);  // x2 x3 y2 y3
    x = _mm_unpacklo_epi64(ab, cd);
    y = _mm_unpackhi_epi64(ab, cd);
}

// Lanes where lo <= v < hi (SSE2 compares signed only).
inline __m128i Within(__m128i v, __m128i lo, __m128i hi) {
    return _mm_andnot_si128(_mm_cmplt_epi32(v, lo), _mm_cmplt_epi32(v, hi));
}

inline __m128i Abs(__m128i v) {
    const __m128i sign = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, sign), sign);
}

inline __m128i Min(__m128i a, __m128i b) {
    const __m128i aGreater = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(aGreater, b), _mm_andnot_si128(aGreater, a));
}

inline int HorizontalSum(__m128i v) {
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(v);
}

long long SearchCostSse2(const int* previous, const int* current, int w, int h, const int* points, int count, int ox,
                         int oy, int bias, long long bound) {
    const __m128i zero = _mm_setzero_si128(), width = _mm_set1_epi32(w), height = _mm_set1_epi32(h);
    const __m128i offsetX = _mm_set1_epi32(ox), offsetY = _mm_set1_epi32(oy);
    const __m128i brightness = _mm_set1_epi32(bias), cap = _mm_set1_epi32(kSearchResidualCap);
    const int shift = oy * w + ox;  // only added where the point stays inside
    return ChunkedCost(count, bound, [&](int first, int end) {
        __m128i sum = zero;
        int i = first;
        for (; end - i >= 4; i += 4) {
            __m128i px, py;
            LoadXy4(points + 4 * i, px, py);
            const __m128i inside = _mm_and_si128(Within(_mm_add_epi32(px, offsetX), zero, width),
                                                 Within(_mm_add_epi32(py, offsetY), zero, height));
            alignas(16) int xs[4], ys[4], in[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(xs), px);
            _mm_store_si128(reinterpret_cast<__m128i*>(ys), py);
            _mm_store_si128(reinterpret_cast<__m128i*>(in), inside);
            alignas(16) int difference[4];
            for (int l = 0; l < 4; ++l) {
                const int at = ys[l] * w + xs[l];
                difference[l] = in[l] ? current[at + shift] - previous[at] : 0;
            }
            const __m128i residual =
                Min(Abs(_mm_sub_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(difference)), brightness)), cap);
            sum = _mm_add_epi32(sum, _mm_or_si128(_mm_and_si128(inside, residual), _mm_andnot_si128(inside, cap)));
        }
        int total = HorizontalSum(sum);
        for (; i < end; ++i) total += PointTerm(previous, current, w, h, points + 4 * i, ox, oy, bias);
        return total;
    });
}

#endif

#if defined(VSTAB_HAVE_AVX2)

// The x and y of eight points, in an order of their own.
VSTAB_TARGET_AVX2 inline void LoadXy8(const int* p, __m256i& x, __m256i& y) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 8));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 16));
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 24));
    const __m256i ab = _mm256_unpacklo_epi32(a, b);
    const __m256i cd = _mm256_unpacklo_epi32(c, d);
    x = _mm256_unpacklo_epi64(ab, cd);
    y = _mm256_unpackhi_epi64(ab, cd);
}

VSTAB_TARGET_AVX2 inline __m256i Within(__m256i v, __m256i hi) {
    return _mm256_andnot_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), v), _mm256_cmpgt_epi32(hi, v));
}

// The chunks and their looks at the bound are the reference's, so the
// partial sums, and the result, are the same. One function throughout: a
// call per chunk of 16 points would cost about as much as the chunk.
VSTAB_TARGET_AVX2 long long SearchCostAvx2(const int* previous, const int* current, int w, int h, const int* points,
                                           int count, int ox, int oy, int bias, long long bound) {
    const __m256i width = _mm256_set1_epi32(w), height = _mm256_set1_epi32(h);
    const __m256i offsetX = _mm256_set1_epi32(ox), offsetY = _mm256_set1_epi32(oy);
    const __m256i brightness = _mm256_set1_epi32(bias), cap = _mm256_set1_epi32(kSearchResidualCap);
    const __m256i shift = _mm256_set1_epi32(oy * w + ox);  // only used where the point stays inside
    long long cost = 0;
    for (int first = 0; first < count && cost < bound; first += kSearchCostChunk) {
        const int end = std::min(count, first + kSearchCostChunk);
        __m256i sum = _mm256_setzero_si256();
        int i = first;
        for (; end - i >= 8; i += 8) {
            __m256i px, py;
            LoadXy8(points + 4 * i, px, py);
            const __m256i inside = _mm256_and_si256(Within(_mm256_add_epi32(px, offsetX), width),
                                                    Within(_mm256_add_epi32(py, offsetY), height));
            const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(py, width), px);
            const __m256i before = _mm256_i32gather_epi32(previous, at, 4);
            // Lanes outside read nothing: their term is the cap.
            const __m256i after =
                _mm256_mask_i32gather_epi32(_mm256_setzero_si256(), current, _mm256_add_epi32(at, shift), inside, 4);
            const __m256i residual =
                _mm256_min_epi32(_mm256_abs_epi32(_mm256_sub_epi32(_mm256_sub_epi32(after, before), brightness)), cap);
            sum = _mm256_add_epi32(sum, _mm256_blendv_epi8(cap, residual, inside));
        }
        const __m128i half = _mm_add_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
        int total = HorizontalSum(half);
        for (; i < end; ++i) total += PointTerm(previous, current, w, h, points + 4 * i, ox, oy, bias);
        cost += total;
    }
    return cost;
}

#endif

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

std::span<const KernelVariant<SearchCostFn>> SearchCostVariants() { return kSearchCostVariants; }

}  // namespace vstab
