// The cost of one whole-pixel offset in the coarse translation search: the
// sum over selected points of the capped absolute difference between the
// newest frame at the offset point and the frame before at the point.
#pragma once

#include "simd.h"

namespace vstab {

// A point's residual counts at most this much; a point whose offset position
// leaves the image counts exactly this much.
constexpr int kSearchResidualCap = 64;
// Points a cost sums between looks at its bound.
constexpr int kSearchCostChunk = 16;

// The sum for `count` points (x, y and two more ints each, four ints per
// point, inside the w x h images) at offset (ox, oy), each residual
// current(x + ox, y + oy) - previous(x, y) - bias. Every term is
// non-negative, so the sum stops growing once it reaches `bound`, looked at
// after every kSearchCostChunk points: the result is then that partial sum.
// Images of w * h pixels must fit in an int's range of indices.
using SearchCostFn = long long (*)(const int* previous, const int* current, int w, int h, const int* points, int count,
                                   int ox, int oy, int bias, long long bound);

long long SearchCostScalar(const int* previous, const int* current, int w, int h, const int* points, int count, int ox,
                           int oy, int bias, long long bound);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<SearchCostFn>> SearchCostVariants();

}  // namespace vstab
