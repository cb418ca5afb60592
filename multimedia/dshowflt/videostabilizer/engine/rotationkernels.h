// Fixed-point rotation of a pyramid image about its centre, and the change of
// the rotated image per degree. Levels of 400 pixels or more in either
// dimension use 31 fractional bits in 64-bit arithmetic, smaller ones 21
// fractional bits with 32-bit table entries.
#pragma once

#include "simd.h"

#include <cstdint>

namespace vstab {

// Scratch tables of at least max(w, h) + 1 entries each. Their contents do
// not survive a call.
struct RotationTables {
    int64_t* cos;
    int64_t* sin;
    int64_t* cos2;
    int64_t* sin2;
};

// Levels below this size in both dimensions use the 32-bit variant.
constexpr int kRotationWideThreshold = 400;

// out = `in` rotated by `angle` degrees, bilinear; pixels whose source falls
// outside the image get mask = -1 and keep their old `out` value.
void RotateLevel(const int* in, int* out, int* mask, int w, int h, double angle,
                 const RotationTables& tables);

// out = image rotated by angle - 0.5 degrees minus image rotated by
// angle + 0.5 degrees; pixels invalid for either angle get mask = -1 and keep
// their old `out` value.
void RotationDerivative(const int* in, int* out, int* mask, double angle, int w, int h,
                        const RotationTables& tables);

}  // namespace vstab

namespace vstab {

// Both kernels above on arrays that need no clearing: `rotated` and
// `derivative` get their value at every pixel where it is defined and 0 at
// every other, `mask` gets -1 where either kernel finds the pixel invalid
// and 0 elsewhere. This is what clearing the three arrays and running
// RotateLevel, then RotationDerivative, gives; here every entry is written
// once, in one pass.
void RotateAndDifferentiate(const int* in, int* rotated, int* derivative, int* mask, int w, int h, double angle);

// The same for the rows first .. end - 1 only; the other rows' entries are
// left as they are.
void RotateAndDifferentiateRows(const int* in, int* rotated, int* derivative, int* mask, int w, int h, double angle,
                                int first, int end);

// Implementations of RotateAndDifferentiateRows, the scalar one first; the
// ones above use the fastest of them that this CPU runs.
using RotateAndDifferentiateFn = void (*)(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                          double angle, int first, int end);
std::span<const KernelVariant<RotateAndDifferentiateFn>> RotateAndDifferentiateVariants();

// The same the plain way: clearing, then the two kernels above.
void RotateAndDifferentiateReference(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                     double angle, const RotationTables& tables);

}  // namespace vstab
