// The normal-equation sums of the motion estimation, accumulated a row of
// pixels at a time.
#pragma once

#include "simd.h"

#include <cstddef>
#include <cstdint>

namespace vstab {

// Pyramid pixels are grey levels 0..kMaxGrey, rotation derivatives lie
// within +-kMaxGrey: every difference and factor below fits in 16 bits and
// every product in 21, which the fast variants rely on.
constexpr int kMaxGrey = 1020;

// t is the angle, x and y the two translations, b the right-hand side.
struct NormalSums {
    int64_t tt = 0, tx = 0, ty = 0, xx = 0, xy = 0, yy = 0;
    int64_t bt = 0, bx = 0, by = 0;
};

// Adds the translation terms of `count` consecutive pixels n: the difference
// e = previous[n] - image[n] and the reversed central differences
// gx = image[n - 1] - image[n + 1], gy = image[n - w] - image[n + w].
using TranslationRowFn = void (*)(const int* previous, const int* image, ptrdiff_t w, int count,
                                  NormalSums& sums);

// Adds the terms of both models, gt = derivative[n] being the angle's, of
// those of `count` pixels whose `test` entry is not -1.
using RotationRowFn = void (*)(const int* previous, const int* image, const int* derivative, const int* test,
                               ptrdiff_t w, int count, NormalSums& sums);

// What the pixels that a displacement pairs have in common: their count and
// the sums of the previous image's values p, of the displaced (and rotated)
// current image's values c, of their squares and of their products.
struct CorrelationSums {
    int64_t count = 0, p = 0, c = 0, pp = 0, cc = 0, pc = 0;
};

// Adds the terms of `count` consecutive pixels n: p = previous[n],
// c = image[n].
using CorrelationRowFn = void (*)(const int* previous, const int* image, int count, CorrelationSums& sums);

// The same over the pixels whose `test` entry is not -1 (the rotation
// model's, scalar only: there the rotation costs far more).
void MaskedCorrelationRowScalar(const int* previous, const int* image, const int* test, int count,
                                CorrelationSums& sums);

void CorrelationRowScalar(const int* previous, const int* image, int count, CorrelationSums& sums);
void TranslationRowScalar(const int* previous, const int* image, ptrdiff_t w, int count, NormalSums& sums);
void RotationRowScalar(const int* previous, const int* image, const int* derivative, const int* test, ptrdiff_t w,
                       int count, NormalSums& sums);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<TranslationRowFn>> TranslationRowVariants();
std::span<const KernelVariant<RotationRowFn>> RotationRowVariants();
std::span<const KernelVariant<CorrelationRowFn>> CorrelationRowVariants();

}  // namespace vstab
