// Fixed-point rotation of a pyramid image about its centre, and the change of
// the rotated image per degree. Levels of 400 pixels or more in either
// dimension use 31 fractional bits in 64-bit arithmetic, smaller ones 21
// fractional bits with 32-bit table entries.
#pragma once

#include "simd.h"

#include <cstdint>

namespace vstab {

// Levels below this size in both dimensions use the 32-bit variant.
constexpr int kRotationWideThreshold = 400;

// Rows first .. end - 1 of the rotation of `in` (w x h) by `angle` degrees
// about the level's centre, bilinear, and of its change per degree: the
// image rotated by angle - 0.5 degrees minus the image rotated by
// angle + 0.5 degrees. The arrays need no clearing: `rotated` and
// `derivative` get their value at every pixel of those rows where it is
// defined and 0 at every other, `mask` gets -1 where either rotation finds
// the pixel's source outside the image and 0 elsewhere. That is what
// clearing the three arrays and running the plain rotation, then the plain
// derivative, gives; here every entry is written once. The three arrays
// hold the rows from `first` on, row y at (y - first) * w, so that they can
// be a band of end - first rows. Variants, the scalar one first:
using RotateAndDifferentiateFn = void (*)(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                          double angle, int first, int end);
std::span<const KernelVariant<RotateAndDifferentiateFn>> RotateAndDifferentiateVariants();

}  // namespace vstab
