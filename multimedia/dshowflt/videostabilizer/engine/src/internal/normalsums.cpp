/*
 * Adds up, one row of pixels at a time, the gradient and error products of a least-squares
 * alignment of two images, and the moments from which a correlation coefficient can be computed.
 * Each row function adds to the sums it is given and never clears them, so the caller zeroes them
 * once and can then run many rows into the same object. The scalar functions define the result.
 * The SIMD ones work on 16-bit factors in groups, fold 32-bit lanes into the 64-bit sums, and
 * mostly pass the pixels left over to the next narrower kernel. Being integer sums, they agree
 * across the kernels as long as the factors fit 16 bits. The tables at the end list the kernels
 * built in, and the span functions hand them out.
 */
#include "normalsums.h"

#include <algorithm>

namespace vstab {

// Reads one pixel to the left and right of the row and one row above and below it (w is the
// distance between rows), so the caller must keep the row off the image border.
void TranslationRowScalar(const int* previous, const int* image, ptrdiff_t w, int count, NormalSums& sums) {
    for (int n = 0; n < count; ++n) {
        const int* pixel = image + n;
        const int e = previous[n] - pixel[0];
        // Central differences taken left minus right and not halved, so they are minus twice the
        // slope: neighbours 10 and 14 give -4 for a slope of 2. Code that solves with these sums
        // has to allow for the sign and the factor.
        const int gx = pixel[-1] - pixel[1];
        const int gy = pixel[-w] - pixel[w];
        // The product is formed in int and only then widened by the 64-bit sum, so the factors
        // must be small enough for it to fit; grey values up to kMaxGrey are.
        sums.xx += gx * gx;
        sums.xy += gx * gy;
        sums.yy += gy * gy;
        sums.bx += gx * e;
        sums.by += gy * e;
    }
}

void RotationRowScalar(const int* previous, const int* image, const int* derivative, const int* test, ptrdiff_t w,
                       int count, NormalSums& sums) {
    for (int n = 0; n < count; ++n) {
        // Only the exact value -1 drops a pixel; any other entry, 0 included, keeps it. test is
        // indexed like the row itself, so the caller applies any displacement to the pointer
        // beforehand.
        if (test[n] == -1) continue;
        const int* pixel = image + n;
        const int e = previous[n] - pixel[0];
        const int gx = pixel[-1] - pixel[1];
        const int gy = pixel[-w] - pixel[w];
        // The angle's gradient comes ready-made from derivative, whereas gx and gy are taken from
        // image here. Swapping the order of two factors changes nothing, so the symmetric matrix
        // needs just six sums besides the three that involve e.
        const int gt = derivative[n];
        sums.tt += gt * gt;
        sums.tx += gt * gx;
        sums.ty += gt * gy;
        sums.bt += gt * e;
        sums.xx += gx * gx;
        sums.xy += gx * gy;
        sums.yy += gy * gy;
        sums.bx += gx * e;
        sums.by += gy * e;
    }
}

void MaskedCorrelationRowScalar(const int* previous, const int* image, const int* test, int count,
                                CorrelationSums& sums) {
    for (int n = 0; n < count; ++n) {
        if (test[n] == -1) continue;
        const int64_t p = previous[n], c = image[n];
        // Counted per pixel kept, unlike in the unmasked version, because the mask decides how
        // many pairs there are; count has to match the pixels behind the other five sums.
        ++sums.count;
        sums.p += p;
        sums.c += c;
        sums.pp += p * p;
        sums.cc += c * c;
        sums.pc += p * c;
    }
}

void CorrelationRowScalar(const int* previous, const int* image, int count, CorrelationSums& sums) {
    for (int n = 0; n < count; ++n) {
        const int64_t p = previous[n], c = image[n];
        sums.p += p;
        sums.c += c;
        sums.pp += p * p;
        sums.cc += c * c;
        sums.pc += p * c;
    }
    sums.count += count;
}

namespace {

// The SIMD variants multiply 16-bit factors pairwise into 32-bit lanes
// (pmaddwd). A lane gains at most 2 * kMaxGrey^2 per step, so it is folded
// into the 64-bit sums at least every kStepsPerFold steps.
constexpr int kStepsPerFold = 1024;
// Holds for kMaxGrey up to 1023: 2048 * 1023^2 = 2143291392 is just below 2^31, while 1024 would
// reach it exactly. Raising kMaxGrey further means lowering kStepsPerFold. The rotation terms are
// covered only if the derivative entries stay within the same magnitude.
static_assert(int64_t{kStepsPerFold} * 2 * kMaxGrey * kMaxGrey < (int64_t{1} << 31));

// The terms in the order of a SIMD kernel's accumulators: the translation
// kernels keep the first kTranslationTerms, the rotation kernels all.
enum Term { kXx, kXy, kYy, kBx, kBy, kTt, kTx, kTy, kBt, kTermCount };
// Counts kXx to kBy, which works only while the translation terms stand first in Term.
// AddTranslation relies on it too, indexing accumulator arrays of either size with the same
// constants.
constexpr int kTranslationTerms = kBy + 1;

// The sums in Term order: a table of its own, not one built for each call.
constexpr int64_t NormalSums::*kTermSums[kTermCount] = {&NormalSums::xx, &NormalSums::xy, &NormalSums::yy,
                                                        &NormalSums::bx, &NormalSums::by, &NormalSums::tt,
                                                        &NormalSums::tx, &NormalSums::ty, &NormalSums::bt};

// Lets the folds loop over terms by index; kTermSums must therefore list its members in exactly
// the order of Term, or sums would land in the wrong fields without any error.
int64_t& SumOf(NormalSums& sums, int term) { return sums.*kTermSums[term]; }

// The correlation terms in the order of the SIMD accumulators.
enum CorrelationTerm { kP, kC, kPp, kCc, kPc, kCorrelationTerms };

// partial holds one run of `lanes` values per term, back to back, and fields must follow the order
// of CorrelationTerm. The lane count is a parameter so that the 4-lane and 8-lane kernels can
// share this.
void FoldLanes(const int32_t* partial, int lanes, CorrelationSums& sums) {
    int64_t* const fields[kCorrelationTerms] = {&sums.p, &sums.c, &sums.pp, &sums.cc, &sums.pc};
    for (int t = 0; t < kCorrelationTerms; ++t, partial += lanes) {
        int64_t total = 0;
        for (int l = 0; l < lanes; ++l) total += partial[l];
        *fields[t] += total;
    }
}

#if defined(VSTAB_HAVE_SSE2)

// Accumulators of 32-bit lanes, one per term in Term order.
template <int Terms>
struct Lanes128 {
    __m128i acc[Terms];
};

// The sum of the four 32-bit lanes of v, in 64 bits and in registers: a
// fold runs for every row, and a trip through an array on the stack costs
// more than the adds.
inline int64_t SumOfLanes(__m128i v) {
    // The shift makes a word of sign bits for each lane, and interleaving it with v widens the
    // lanes to 64 bits. For lanes (-1, 2, 3, 4) the halves become (-1, 2) and (3, 4), their sum
    // (2, 6), and the result 8.
    const __m128i sign = _mm_srai_epi32(v, 31);
    const __m128i pairs = _mm_add_epi64(_mm_unpacklo_epi32(v, sign), _mm_unpackhi_epi32(v, sign));
    return _mm_cvtsi128_si64(pairs) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(pairs, pairs));
}

template <int Terms>
void Fold(const Lanes128<Terms>& l, NormalSums& sums) {
    for (int t = 0; t < Terms; ++t) SumOf(sums, t) += SumOfLanes(l.acc[t]);
}

// Unaligned on purpose: the kernels load from pixel - 1 and pixel + 1, which cannot both lie on a
// 16-byte boundary.
__m128i Load(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// a[n] - b[n] for 8 pixels, as 16-bit values.
__m128i Difference8(const int* a, const int* b) {
    // The pack saturates to the 16-bit range where the scalar code would keep the full value, so
    // both agree only for differences that fit.
    return _mm_packs_epi32(_mm_sub_epi32(Load(a), Load(b)), _mm_sub_epi32(Load(a + 4), Load(b + 4)));
}

// Multiplies eight pairs of 16-bit values and adds neighbouring products, giving four 32-bit
// results; which lane a pixel lands in does not matter, as all lanes are summed in the end.
inline void Add(__m128i& acc, __m128i a, __m128i b) { acc = _mm_add_epi32(acc, _mm_madd_epi16(a, b)); }

// The translation terms of one group of factors.
template <int Terms>
inline void AddTranslation(Lanes128<Terms>& l, __m128i e, __m128i gx, __m128i gy) {
    Add(l.acc[kXx], gx, gx);
    Add(l.acc[kXy], gx, gy);
    Add(l.acc[kYy], gy, gy);
    Add(l.acc[kBx], gx, e);
    Add(l.acc[kBy], gy, e);
}

void TranslationRowSse2(const int* previous, const int* image, ptrdiff_t w, int count, NormalSums& sums) {
    int n = 0;
    while (count - n >= 8) {
        // Ends the pass at the last whole group of 8 or after kStepsPerFold steps, whichever comes
        // first. A row of 8200 pixels runs 1024 steps, folds, then runs one more.
        const int stop = n + 8 * std::min((count - n) / 8, kStepsPerFold);
        Lanes128<kTranslationTerms> l = {};
        for (; n < stop; n += 8) {
            const int* pixel = image + n;
            AddTranslation(l, Difference8(previous + n, pixel), Difference8(pixel - 1, pixel + 1),
                           Difference8(pixel - w, pixel + w));
        }
        Fold(l, sums);
    }
    TranslationRowScalar(previous + n, image + n, w, count - n, sums);
}

// The pixels whose test entry is -1, as a 16-bit mask of all ones.
__m128i Excluded8(const int* test) {
    const __m128i minusOne = _mm_set1_epi32(-1);
    // Signed saturation leaves -1 and 0 as they are, so the 32-bit compare results narrow to clean
    // 16-bit masks.
    return _mm_packs_epi32(_mm_cmpeq_epi32(Load(test), minusOne), _mm_cmpeq_epi32(Load(test + 4), minusOne));
}

void RotationRowSse2(const int* previous, const int* image, const int* derivative, const int* test, ptrdiff_t w,
                     int count, NormalSums& sums) {
    int n = 0;
    while (count - n >= 8) {
        const int stop = n + 8 * std::min((count - n) / 8, kStepsPerFold);
        Lanes128<kTermCount> l = {};
        for (; n < stop; n += 8) {
            const int* pixel = image + n;
            // Zeroing the excluded pixels' factors zeroes all their products.
            const __m128i excluded = Excluded8(test + n);
            // andnot inverts its first operand, so the mask has to come first; swapped, it would
            // not clear the excluded pixels.
            const __m128i e = _mm_andnot_si128(excluded, Difference8(previous + n, pixel));
            const __m128i gx = _mm_andnot_si128(excluded, Difference8(pixel - 1, pixel + 1));
            const __m128i gy = _mm_andnot_si128(excluded, Difference8(pixel - w, pixel + w));
            const __m128i gt =
                _mm_andnot_si128(excluded, _mm_packs_epi32(Load(derivative + n), Load(derivative + n + 4)));
            AddTranslation(l, e, gx, gy);
            Add(l.acc[kTt], gt, gt);
            Add(l.acc[kTx], gt, gx);
            Add(l.acc[kTy], gt, gy);
            Add(l.acc[kBt], gt, e);
        }
        Fold(l, sums);
    }
    RotationRowScalar(previous + n, image + n, derivative + n, test + n, w, count - n, sums);
}

// The correlation terms of 8 pixels of 16-bit values p and c.
inline void AddCorrelation(Lanes128<kCorrelationTerms>& l, __m128i p, __m128i c) {
    const __m128i one = _mm_set1_epi16(1);
    // Multiplying by one turns the pairwise multiply-add into a plain widening sum of neighbours,
    // so the linear terms use the same path as the squares.
    Add(l.acc[kP], p, one);
    Add(l.acc[kC], c, one);
    Add(l.acc[kPp], p, p);
    Add(l.acc[kCc], c, c);
    Add(l.acc[kPc], p, c);
}

void CorrelationRowSse2(const int* previous, const int* image, int count, CorrelationSums& sums) {
    int n = 0;
    while (count - n >= 8) {
        const int stop = n + 8 * std::min((count - n) / 8, kStepsPerFold);
        Lanes128<kCorrelationTerms> l = {};
        for (; n < stop; n += 8)
            AddCorrelation(l, _mm_packs_epi32(Load(previous + n), Load(previous + n + 4)),
                           _mm_packs_epi32(Load(image + n), Load(image + n + 4)));
        alignas(16) int32_t partial[kCorrelationTerms][4];
        for (int t = 0; t < kCorrelationTerms; ++t) _mm_store_si128(reinterpret_cast<__m128i*>(partial[t]), l.acc[t]);
        FoldLanes(partial[0], 4, sums);
    }
    // n is the number of pixels done in groups; the scalar call adds the remainder to count
    // itself, so no pixel is counted twice.
    sums.count += n;
    CorrelationRowScalar(previous + n, image + n, count - n, sums);
}

#endif  // VSTAB_HAVE_SSE2

#if defined(VSTAB_HAVE_AVX2)

// The AVX2 code uses SumOfLanes and the SSE2 row functions, so it builds only where
// VSTAB_HAVE_SSE2 is defined as well.
template <int Terms>
struct Lanes256 {
    __m256i acc[Terms];
};

template <int Terms>
VSTAB_TARGET_AVX2 void Fold(const Lanes256<Terms>& l, NormalSums& sums) {
    for (int t = 0; t < Terms; ++t)
        SumOf(sums, t) +=
            SumOfLanes(_mm256_castsi256_si128(l.acc[t])) + SumOfLanes(_mm256_extracti128_si256(l.acc[t], 1));
}

VSTAB_TARGET_AVX2 __m256i Load8(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// a[n] - b[n] for 16 pixels as 16-bit values, in the lane order of
// _mm256_packs_epi32; every factor of a product comes in that same order.
VSTAB_TARGET_AVX2 __m256i Difference16(const int* a, const int* b) {
    // The pack works within each 128-bit half, so the pixels come out as 0-3, 8-11, 4-7, 12-15.
    // Masks and factors must be packed the same way to stay paired.
    return _mm256_packs_epi32(_mm256_sub_epi32(Load8(a), Load8(b)), _mm256_sub_epi32(Load8(a + 8), Load8(b + 8)));
}

// The pixels of a 16-pixel window to leave out, in the lane order of
// Difference16: the first 16 - remaining ones, already summed.
VSTAB_TARGET_AVX2 __m256i SummedBefore16(int remaining) {
    // Entry j is -1 below 16: window pixel i reads entry remaining + i.
    alignas(32) static constexpr int kSummed[32] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // With 8 pixels remaining, entries 8 to 23 are read: the first eight are -1 and mask pixels
    // already summed, the rest are 0. remaining must lie in 0 to 16 to stay inside the table.
    return _mm256_packs_epi32(Load8(kSummed + remaining), Load8(kSummed + remaining + 8));
}

VSTAB_TARGET_AVX2 inline void Add(__m256i& acc, __m256i a, __m256i b) {
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(a, b));
}

template <int Terms>
VSTAB_TARGET_AVX2 inline void AddTranslation(Lanes256<Terms>& l, __m256i e, __m256i gx, __m256i gy) {
    Add(l.acc[kXx], gx, gx);
    Add(l.acc[kXy], gx, gy);
    Add(l.acc[kYy], gy, gy);
    Add(l.acc[kBx], gx, e);
    Add(l.acc[kBy], gy, e);
}

VSTAB_TARGET_AVX2 inline void AddTranslation16(const int* previous, const int* pixel, ptrdiff_t w, __m256i excluded,
                                               Lanes256<kTranslationTerms>& l) {
    AddTranslation(l, _mm256_andnot_si256(excluded, Difference16(previous, pixel)),
                   _mm256_andnot_si256(excluded, Difference16(pixel - 1, pixel + 1)),
                   _mm256_andnot_si256(excluded, Difference16(pixel - w, pixel + w)));
}

// Rows of 16 pixels or more end with one more window over their last 16
// pixels, those already summed left out, instead of narrower kernels.
VSTAB_TARGET_AVX2 void TranslationRowAvx2(const int* previous, const int* image, ptrdiff_t w, int count,
                                          NormalSums& sums) {
    // The closing window reaches back 16 pixels from the end of the row, so a shorter row would
    // make it start before the row.
    if (count < 16) {
        TranslationRowSse2(previous, image, w, count, sums);
        return;
    }
    int n = 0;
    while (n < count) {
        // One step fewer than the limit, because the closing window may add a further step to the
        // same accumulators before they are folded.
        const int stop = n + 16 * std::min((count - n) / 16, kStepsPerFold - 1);
        const __m256i none = _mm256_setzero_si256();
        Lanes256<kTranslationTerms> l = {};
        for (; n < stop; n += 16) AddTranslation16(previous + n, image + n, w, none, l);
        // For count = 40 the loop stops at 32, and the window covers pixels 24 to 39 with 24 to 31
        // masked out. If 16 or more pixels remain, the step limit ended the pass and the outer
        // loop goes on instead.
        if (n < count && count - n < 16) {
            const int last = count - 16;
            AddTranslation16(previous + last, image + last, w, SummedBefore16(count - n), l);
            n = count;
        }
        Fold(l, sums);
    }
}

VSTAB_TARGET_AVX2 __m256i Excluded16(const int* test) {
    const __m256i minusOne = _mm256_set1_epi32(-1);
    return _mm256_packs_epi32(_mm256_cmpeq_epi32(Load8(test), minusOne),
                              _mm256_cmpeq_epi32(Load8(test + 8), minusOne));
}

VSTAB_TARGET_AVX2 void RotationRowAvx2(const int* previous, const int* image, const int* derivative,
                                       const int* test, ptrdiff_t w, int count, NormalSums& sums) {
    int n = 0;
    while (count - n >= 16) {
        const int stop = n + 16 * std::min((count - n) / 16, kStepsPerFold);
        Lanes256<kTermCount> l = {};
        for (; n < stop; n += 16) {
            const int* pixel = image + n;
            const __m256i excluded = Excluded16(test + n);
            const __m256i e = _mm256_andnot_si256(excluded, Difference16(previous + n, pixel));
            const __m256i gx = _mm256_andnot_si256(excluded, Difference16(pixel - 1, pixel + 1));
            const __m256i gy = _mm256_andnot_si256(excluded, Difference16(pixel - w, pixel + w));
            const __m256i gt = _mm256_andnot_si256(
                excluded, _mm256_packs_epi32(Load8(derivative + n), Load8(derivative + n + 8)));
            AddTranslation(l, e, gx, gy);
            Add(l.acc[kTt], gt, gt);
            Add(l.acc[kTx], gt, gx);
            Add(l.acc[kTy], gt, gy);
            Add(l.acc[kBt], gt, e);
        }
        Fold(l, sums);
    }
    // Leaves at most 15 pixels, of which the SSE2 kernel takes a group of 8 if there is one and
    // the scalar code the rest: 29 pixels split into 16, 8 and 5.
    RotationRowSse2(previous + n, image + n, derivative + n, test + n, w, count - n, sums);
}

VSTAB_TARGET_AVX2 inline void AddCorrelation(Lanes256<kCorrelationTerms>& l, __m256i p, __m256i c) {
    const __m256i one = _mm256_set1_epi16(1);
    Add(l.acc[kP], p, one);
    Add(l.acc[kC], c, one);
    Add(l.acc[kPp], p, p);
    Add(l.acc[kCc], c, c);
    Add(l.acc[kPc], p, c);
}

VSTAB_TARGET_AVX2 void CorrelationRowAvx2(const int* previous, const int* image, int count, CorrelationSums& sums) {
    int n = 0;
    while (count - n >= 16) {
        const int stop = n + 16 * std::min((count - n) / 16, kStepsPerFold);
        Lanes256<kCorrelationTerms> l = {};
        for (; n < stop; n += 16)
            AddCorrelation(l, _mm256_packs_epi32(Load8(previous + n), Load8(previous + n + 8)),
                           _mm256_packs_epi32(Load8(image + n), Load8(image + n + 8)));
        alignas(32) int32_t partial[kCorrelationTerms][8];
        for (int t = 0; t < kCorrelationTerms; ++t)
            _mm256_store_si256(reinterpret_cast<__m256i*>(partial[t]), l.acc[t]);
        FoldLanes(partial[0], 8, sums);
    }
    // Only the pixels of this loop; the SSE2 call counts its own groups and, through the scalar
    // code, the tail.
    sums.count += n;
    CorrelationRowSse2(previous + n, image + n, count - n, sums);
}

#endif  // VSTAB_HAVE_AVX2

// Ordered from the narrowest kernel to the widest, with the scalar one present in every build. An
// entry shows only that the kernel was compiled in; the processor must support its tier before it
// is called.
const KernelVariant<TranslationRowFn> kTranslationRows[] = {
    {"scalar", KernelTier::kScalar, TranslationRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, TranslationRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, TranslationRowAvx2},
#endif
};

const KernelVariant<RotationRowFn> kRotationRows[] = {
    {"scalar", KernelTier::kScalar, RotationRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, RotationRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, RotationRowAvx2},
#endif
};

const KernelVariant<CorrelationRowFn> kCorrelationRows[] = {
    {"scalar", KernelTier::kScalar, CorrelationRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, CorrelationRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, CorrelationRowAvx2},
#endif
};

}  // namespace

// The spans refer to arrays of static storage duration, so callers may keep them and the function
// pointers in them.
std::span<const KernelVariant<CorrelationRowFn>> CorrelationRowVariants() { return kCorrelationRows; }
std::span<const KernelVariant<TranslationRowFn>> TranslationRowVariants() { return kTranslationRows; }
std::span<const KernelVariant<RotationRowFn>> RotationRowVariants() { return kRotationRows; }

}  // namespace vstab
