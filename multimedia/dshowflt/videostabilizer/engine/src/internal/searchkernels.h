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

// A point as the costs read it: its x and y, its index y * w + x in the
// w x h images, and the grey level of the frame before there plus the
// frames' change of brightness, the level the newest frame is expected to
// have at the point's offset position.
constexpr int kSearchPointInts = 4;

// Prepares `count` points (x, y and two more ints each, four ints per point,
// inside a w-pixel-wide image `previous`) for the costs, into `prepared`.
void PrepareSearchPoints(const int* previous, int w, const int* points, int count, int bias, int* prepared);

// The sum for `count` prepared points at offset (ox, oy), each residual
// current(x + ox, y + oy) less the expected level. Every term is
// non-negative, so the sum stops growing once it reaches `bound`, looked at
// after every kSearchCostChunk points: the result is then that partial sum.
// The images' indices, the offset's included, must fit in an int.
using SearchCostFn = long long (*)(const int* current, int w, int h, const int* prepared, int count, int ox, int oy,
                                   long long bound);

long long SearchCostScalar(const int* current, int w, int h, const int* prepared, int count, int ox, int oy,
                           long long bound);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<SearchCostFn>> SearchCostVariants();

}  // namespace vstab
