#include "bicubickernels.h"

#include <algorithm>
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

#endif  // VSTAB_HAVE_AVX2

const KernelVariant<BicubicRowFn> kBicubicRows[] = {
    {"scalar", KernelTier::kScalar, BicubicRowScalar},
#if defined(VSTAB_HAVE_AVX2)
    {"avx2", KernelTier::kAvx2, BicubicRowAvx2},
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

}  // namespace vstab
