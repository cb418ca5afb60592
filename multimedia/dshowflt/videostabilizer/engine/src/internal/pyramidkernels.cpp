#include "pyramidkernels.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace vstab {

void GreyRowScalar(const unsigned char* pixels, int count, int* out) {
    for (int x = 0; x < count; ++x, pixels += 3) out[x] = pixels[0] + pixels[1] + 2 * pixels[2];
}

// The 5x5 kernel, grouped by distance from the centre:
// 164 centre, 102 direct neighbours, 64 diagonals, 20 two steps along an
// axis, 13 knight's moves, 3 corners; the weights sum to 1024.
static int ReducePixel(const int* centre, int w) {
    const int* up2 = centre - 2 * w;
    const int* up1 = centre - w;
    const int* down1 = centre + w;
    const int* down2 = centre + 2 * w;
    const int direct = up1[0] + down1[0] + centre[-1] + centre[1];
    const int diagonal = up1[-1] + up1[1] + down1[-1] + down1[1];
    const int axis2 = up2[0] + down2[0] + centre[-2] + centre[2];
    const int knight = up2[-1] + up2[1] + down2[-1] + down2[1] + up1[-2] + up1[2] + down1[-2] + down1[2];
    const int corner = up2[-2] + up2[2] + down2[-2] + down2[2];
    return (164 * centre[0] + 102 * direct + 64 * diagonal + 20 * axis2 + 13 * knight + 3 * corner) >> 10;
}

void ReduceRowScalar(const int* centre, ptrdiff_t w, int count, int* out) {
    for (int c = 0; c < count; ++c, centre += 2) out[c] = ReducePixel(centre, static_cast<int>(w));
}

namespace {

// The kernel is symmetric: with A, B, C the column sums at vertical
// distance 2, 1, 0 from the centre, each column contributes one of three
// weighted sums, by its horizontal distance: 2 (3, 13, 20), 1 (13, 64, 102)
// or 0 (20, 102, 164) times (A, B, C).
constexpr int kReduceBlock = 64;  // outputs per block of column sums

struct ColumnSums {
    int twoAway[2 * kReduceBlock + 8];
    int oneAway[2 * kReduceBlock + 8];
    int centre[2 * kReduceBlock + 8];
};

// Columns from .. columns - 1 of the column sums of the five rows from `top` on.
inline void ColumnSumsScalar(const int* top, ptrdiff_t w, int from, int columns, ColumnSums& s) {
    for (int x = from; x < columns; ++x) {
        const int* p = top + x;
        const int a = p[0] + p[4 * w], b = p[w] + p[3 * w], c = p[2 * w];
        s.twoAway[x] = 3 * a + 13 * b + 20 * c;
        s.oneAway[x] = 13 * a + 64 * b + 102 * c;
        s.centre[x] = 20 * a + 102 * b + 164 * c;
    }
}

// Output k of a block sits at column 2k + 2 of its column sums.
inline int ReduceFromColumns(const ColumnSums& s, int k) {
    const int x = 2 * k + 2;
    return (s.twoAway[x - 2] + s.twoAway[x + 2] + s.oneAway[x - 1] + s.oneAway[x + 1] + s.centre[x]) >> 10;
}

#if defined(VSTAB_HAVE_SSE2)

// Four pixels at a time: their dwords at bytes 0, 3, 6 and 9 of a 16-byte
// load, each (blue, green, red, next), without SSSE3's byte shuffle.
void GreyRowSse2(const unsigned char* pixels, int count, int* out) {
    const __m128i byte = _mm_set1_epi32(0xFF), twiceByte = _mm_set1_epi32(0x1FE);
    int x = 0;
    // The load reads 16 bytes from pixel x: stay 6 pixels from the end.
    for (; x + 6 <= count; x += 4) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 3 * x));
        const __m128i first = _mm_unpacklo_epi32(bytes, _mm_srli_si128(bytes, 3));
        const __m128i second = _mm_unpacklo_epi32(_mm_srli_si128(bytes, 6), _mm_srli_si128(bytes, 9));
        const __m128i bgr = _mm_unpacklo_epi64(first, second);
        const __m128i grey = _mm_add_epi32(_mm_add_epi32(_mm_and_si128(bgr, byte), _mm_and_si128(_mm_srli_epi32(bgr, 8), byte)),
                                           _mm_and_si128(_mm_srli_epi32(bgr, 15), twiceByte));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), grey);
    }
    GreyRowScalar(pixels + 3 * x, count - x, out + x);
}

inline __m128i LoadInts4(const int* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The even entries of p[0 .. 7], in order.
inline __m128i EvenOf8(const int* p) {
    return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(LoadInts4(p)), _mm_castsi128_ps(LoadInts4(p + 4)),
                                           _MM_SHUFFLE(2, 0, 2, 0)));
}

// a * wa + b * wb + c * wc as weighted 16-bit pairs (pmaddwd), SSE2 having
// no 32-bit multiplication; exact for sums of pyramid values (a and b are
// sums of two values, at most 2 * kMaxGrey).
inline __m128i Weighted(__m128i a, __m128i b, __m128i c, int wa, int wb, int wc) {
    const __m128i pairs = _mm_or_si128(_mm_and_si128(a, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(b, 16));
    return _mm_add_epi32(_mm_madd_epi16(pairs, _mm_set1_epi32(wa | wb << 16)), _mm_madd_epi16(c, _mm_set1_epi32(wc)));
}

void ColumnSumsSse2(const int* top, ptrdiff_t w, int columns, ColumnSums& s) {
    int x = 0;
    for (; x + 4 <= columns; x += 4) {
        const int* p = top + x;
        const __m128i a = _mm_add_epi32(LoadInts4(p), LoadInts4(p + 4 * w));
        const __m128i b = _mm_add_epi32(LoadInts4(p + w), LoadInts4(p + 3 * w));
        const __m128i c = LoadInts4(p + 2 * w);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.twoAway + x), Weighted(a, b, c, 3, 13, 20));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.oneAway + x), Weighted(a, b, c, 13, 64, 102));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(s.centre + x), Weighted(a, b, c, 20, 102, 164));
    }
    ColumnSumsScalar(top, w, x, columns, s);
}

void ReduceRowSse2(const int* centre, ptrdiff_t w, int count, int* out) {
    ColumnSums s;
    for (int first = 0; first < count; first += kReduceBlock) {
        const int n = std::min(kReduceBlock, count - first);
        // Columns -2 .. 2n + 1 around the block's first centre; the last one
        // feeds only lanes that are dropped, and stays inside the row.
        ColumnSumsSse2(centre + 2 * first - 2 - 2 * w, w, 2 * n + 4, s);
        int k = 0;
        for (; k + 4 <= n; k += 4) {
            const int x = 2 * k + 2;
            __m128i sum = _mm_add_epi32(EvenOf8(s.twoAway + x - 2), EvenOf8(s.twoAway + x + 2));
            sum = _mm_add_epi32(sum, _mm_add_epi32(EvenOf8(s.oneAway + x - 1), EvenOf8(s.oneAway + x + 1)));
            sum = _mm_add_epi32(sum, EvenOf8(s.centre + x));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + first + k), _mm_srai_epi32(sum, 10));
        }
        for (; k < n; ++k) out[first + k] = ReduceFromColumns(s, k);
    }
}

#endif  // VSTAB_HAVE_SSE2

#if defined(VSTAB_HAVE_AVX2)

// Eight pixels at a time: each lane of 16 bytes holds four pixels, spread to
// (blue, green, red, 0) and weighted 1, 1, 2, 0.
VSTAB_TARGET_AVX2 void GreyRowAvx2(const unsigned char* pixels, int count, int* out) {
    const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4,
                                            5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
    const __m256i weights = _mm256_set1_epi32(0x00020101);
    const __m256i ones = _mm256_set1_epi16(1);
    int x = 0;
    // The second load reads 16 bytes from pixel x + 4: stay 10 pixels from the end.
    for (; x + 10 <= count; x += 8) {
        const unsigned char* p = pixels + 3 * x;
        const __m256i bytes =
            _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12)), 1);
        const __m256i pairs = _mm256_maddubs_epi16(_mm256_shuffle_epi8(bytes, spread), weights);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_madd_epi16(pairs, ones));
    }
    GreyRowScalar(pixels + 3 * x, count - x, out + x);
}

VSTAB_TARGET_AVX2 __m256i LoadInts(const int* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

// The even entries of p[0 .. 15], in order.
VSTAB_TARGET_AVX2 __m256i EvenOf16(const int* p) {
    const __m256 a = _mm256_castsi256_ps(LoadInts(p));
    const __m256 b = _mm256_castsi256_ps(LoadInts(p + 8));
    const __m256i mixed = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    return _mm256_permute4x64_epi64(mixed, _MM_SHUFFLE(3, 1, 2, 0));
}

// As the SSE2 Weighted: pmaddwd on 16-bit pairs, which issues twice as
// fast as the three 32-bit multiplications and gives the same sums.
VSTAB_TARGET_AVX2 __m256i Weighted(__m256i a, __m256i b, __m256i c, int wa, int wb, int wc) {
    const __m256i pairs = _mm256_or_si256(_mm256_and_si256(a, _mm256_set1_epi32(0xFFFF)), _mm256_slli_epi32(b, 16));
    return _mm256_add_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi32(wa | wb << 16)),
                            _mm256_madd_epi16(c, _mm256_set1_epi32(wc)));
}

VSTAB_TARGET_AVX2 void ColumnSumsAvx2(const int* top, ptrdiff_t w, int columns, ColumnSums& s) {
    int x = 0;
    for (; x + 8 <= columns; x += 8) {
        const int* p = top + x;
        const __m256i a = _mm256_add_epi32(LoadInts(p), LoadInts(p + 4 * w));
        const __m256i b = _mm256_add_epi32(LoadInts(p + w), LoadInts(p + 3 * w));
        const __m256i c = LoadInts(p + 2 * w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.twoAway + x), Weighted(a, b, c, 3, 13, 20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.oneAway + x), Weighted(a, b, c, 13, 64, 102));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(s.centre + x), Weighted(a, b, c, 20, 102, 164));
    }
    ColumnSumsScalar(top, w, x, columns, s);
}

VSTAB_TARGET_AVX2 void ReduceRowAvx2(const int* centre, ptrdiff_t w, int count, int* out) {
    ColumnSums s;
    for (int first = 0; first < count; first += kReduceBlock) {
        const int n = std::min(kReduceBlock, count - first);
        // Columns -2 .. 2n + 1 around the block's first centre; the last one
        // feeds only lanes that are dropped, and stays inside the row.
        ColumnSumsAvx2(centre + 2 * first - 2 - 2 * w, w, 2 * n + 4, s);
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            const int x = 2 * k + 2;
            __m256i sum = _mm256_add_epi32(EvenOf16(s.twoAway + x - 2), EvenOf16(s.twoAway + x + 2));
            sum = _mm256_add_epi32(sum, _mm256_add_epi32(EvenOf16(s.oneAway + x - 1), EvenOf16(s.oneAway + x + 1)));
            sum = _mm256_add_epi32(sum, EvenOf16(s.centre + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first + k), _mm256_srai_epi32(sum, 10));
        }
        for (; k < n; ++k) out[first + k] = ReduceFromColumns(s, k);
    }
}

#endif  // VSTAB_HAVE_AVX2

const KernelVariant<GreyRowFn> kGreyRows[] = {
    {"scalar", KernelTier::kScalar, GreyRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, GreyRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, GreyRowAvx2},
#endif
};

const KernelVariant<ReduceRowFn> kReduceRows[] = {
    {"scalar", KernelTier::kScalar, ReduceRowScalar},
#if defined(VSTAB_HAVE_SSE2)
    {"sse2", KernelTier::kSse2, ReduceRowSse2},
#endif
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, ReduceRowAvx2},
#endif
};

}  // namespace

std::span<const KernelVariant<GreyRowFn>> GreyRowVariants() { return kGreyRows; }
std::span<const KernelVariant<ReduceRowFn>> ReduceRowVariants() { return kReduceRows; }

void ExtractGrey(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* out,
                 GreyRowFn greyRow) {
    const int width = roi.right - roi.left;
    for (int row = frameHeight - roi.bottom; row < frameHeight - roi.top; ++row, out += width)
        greyRow(frame + static_cast<ptrdiff_t>(row) * stride + 3 * roi.left, width, out);
}

void ReduceLevel(const int* in, int w, int h, int* out, ReduceRowFn reduceRow) {
    ReduceLevelRows(in, w, out, reduceRow, 0, ReducedSize(h));
}

void ReduceLevelRows(const int* in, int w, int* out, ReduceRowFn reduceRow, int first, int end) {
    const int outW = ReducedSize(w);
    for (int r = first; r < end; ++r)
        reduceRow(in + static_cast<ptrdiff_t>(6 + 2 * r) * w + 6, w, outW, out + static_cast<ptrdiff_t>(r) * outW);
}

void ExtractGreyAndReduce(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* grey,
                          int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow) {
    ExtractGreyAndReduceRows(frame, frameHeight, stride, roi, grey, reduced, greyRow, reduceRow, 0,
                             roi.bottom - roi.top);
}

void ExtractGreyAndReduceRows(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* grey,
                              int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow, int first, int end) {
    const int w = roi.right - roi.left, h = roi.bottom - roi.top;
    const int outW = ReducedSize(w), outH = ReducedSize(h);
    const unsigned char* top = frame + static_cast<ptrdiff_t>(frameHeight - roi.bottom) * stride + 3 * roi.left;
    // Grey rows a band at a time; each reduced row as soon as its last input
    // row (8 + 2r) is there, while the band is still in the cache. Reduced
    // row r reads grey rows 4 + 2r .. 8 + 2r: the first one of this range
    // reads none above `first`.
    constexpr int kBand = 16;
    int r = first <= 4 ? 0 : (first - 3) / 2;
    for (int row = first; row < end;) {
        const int stop = std::min(row + kBand, end);
        for (; row < stop; ++row) greyRow(top + static_cast<ptrdiff_t>(row) * stride, w, grey + static_cast<ptrdiff_t>(row) * w);
        for (; r < outH && 8 + 2 * r < stop; ++r)
            reduceRow(grey + static_cast<ptrdiff_t>(6 + 2 * r) * w + 6, w, outW, reduced + static_cast<ptrdiff_t>(r) * outW);
    }
}

void ReduceAcross(const int* grey, int w, int h, int* reduced, ReduceRowFn reduceRow, int boundary) {
    const int outH = ReducedSize(h);
    // Rows with 4 + 2r < boundary <= 8 + 2r.
    const int first = std::max(0, (boundary - 7) / 2);
    int end = first;
    while (end < outH && 4 + 2 * end < boundary) ++end;
    int from = first;
    while (from < end && 8 + 2 * from < boundary) ++from;
    ReduceLevelRows(grey, w, reduced, reduceRow, from, end);
}

void ReduceGreyThroughBandRows(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* band,
                               int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow, int first, int end) {
    const int w = roi.right - roi.left, h = roi.bottom - roi.top;
    const int outW = ReducedSize(w);
    const unsigned char* top = frame + static_cast<ptrdiff_t>(frameHeight - roi.bottom) * stride + 3 * roi.left;
    // Grey rows [bandFirst, ready) are in the band, row g at (g - bandFirst) * w.
    int bandFirst = 4 + 2 * first, ready = bandFirst;
    for (int r = first; r < end; ++r) {
        // Reduced row r reads grey rows 4 + 2r .. 8 + 2r.
        const int lowest = 4 + 2 * r, last = 9 + 2 * r;
        if (last - bandFirst > kGreyBandRows) {
            std::memmove(band, band + static_cast<ptrdiff_t>(lowest - bandFirst) * w,
                         sizeof(int) * static_cast<size_t>(ready - lowest) * w);
            bandFirst = lowest;
        }
        for (; ready < last && ready < h; ++ready)
            greyRow(top + static_cast<ptrdiff_t>(ready) * stride, w, band + static_cast<ptrdiff_t>(ready - bandFirst) * w);
        reduceRow(band + static_cast<ptrdiff_t>(6 + 2 * r - bandFirst) * w + 6, w, outW,
                  reduced + static_cast<ptrdiff_t>(r) * outW);
    }
}

void CentreCut(Matrix<int>& image, int w, int h) {
    const int cutW = w / 2;
    const int cutH = h / 2;
    const int firstRow = (h - cutH) / 2;
    const int firstCol = (w - cutW) / 2;
    int* data = image.Data();
    // Every source lies at or after its destination, so rows move front to back.
    for (int r = 0; r < cutH; ++r) {
        const int* source = data + static_cast<ptrdiff_t>(firstRow + r) * w + firstCol;
        std::memmove(data + static_cast<ptrdiff_t>(r) * cutW, source, sizeof(int) * cutW);
    }
    image.m_nCols = cutW;
    image.m_nRows = cutH;
}

}  // namespace vstab
