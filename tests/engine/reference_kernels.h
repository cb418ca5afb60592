// The plain forms of the motion estimation's kernels, written as directly
// as their definitions: the rotation and its derivative through tables of
// multiples of cos and sin, the mask of the displaced level and the sums
// over every pixel it leaves in. The engine's kernels are checked against
// these.
#pragma once

#include "internal/normalsums.h"

#include <cstdint>

namespace reference {

using vstab::NormalSums;

// Scratch tables of at least max(w, h) + 1 entries each: cos and sin for the
// rotation and the angle + 0.5 degrees, cos2 and sin2 for angle - 0.5 degrees.
// Their contents do not survive a call.
struct RotationTables {
    int64_t* cos;
    int64_t* sin;
    int64_t* cos2;
    int64_t* sin2;
};

// out = `in` rotated by `angle` degrees, bilinear; pixels whose source falls
// outside the image get mask = -1 and keep their old `out` value.
void RotateLevel(const int* in, int* out, int* mask, int w, int h, double angle, const RotationTables& tables);

// out = image rotated by angle - 0.5 degrees minus image rotated by
// angle + 0.5 degrees; pixels invalid for either angle get mask = -1 and keep
// their old `out` value.
void RotationDerivative(const int* in, int* out, int* mask, double angle, int w, int h,
                        const RotationTables& tables);

// Clearing the three arrays, then the two kernels above: what the engine's
// rotate-and-differentiate kernels give on the whole level.
void RotateAndDifferentiateReference(const int* in, int* rotated, int* derivative, int* mask, int w, int h,
                                     double angle, const RotationTables& tables);

// mask2[i] = 0 where the pixel displaced by (dx, dy), and its neighbourhood,
// stays inside the w x h image and mask is not -1 at the test position; -1
// elsewhere. `mask` is only read.
void BuildMask(const int* mask, int* mask2, int dx, int dy, int w, int h);

// The sums over the pixels that mask2 (from BuildMask) leaves in, visiting
// every pixel. The angle's terms are added only when `derivative` is given.
NormalSums AccumulateMasked(const int* previous, const int* image, const int* derivative, const int* mask2, int dx,
                            int dy, int w, int h);

}  // namespace reference
