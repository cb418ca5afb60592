// Row kernels of the precise renderer's bicubic (Keys' cubic) sampling of a
// BGR24 frame (one pixel is 2^37 units of position, edge pixels repeated
// beyond the frame, the fill colour outside the bilinear rows' area).
#pragma once

#include "simd.h"
#include "warpkernels.h"

#include <cstddef>
#include <cstdint>

namespace vstab {

// The four taps' weights for the fractions 0 .. 255 / 256, summing to 1024,
// and the same as the vector rows take them: per fraction the 16-bit lanes
// w0 w1 w0 w1 w0 w1 w2 w3 | w2 w3 w2 w3 0 0 0 0.
struct CubicWeights {
    int taps[256][4];
    alignas(16) int16_t lanes[256][16];

    // Fills `lanes` from `taps`.
    void Spread();
};

using BicubicRowFn = void (*)(const WarpSource& source, const CubicWeights& weights, WarpWalk walk, int count,
                              unsigned char* out);

void BicubicRowScalar(const WarpSource& source, const CubicWeights& weights, WarpWalk walk, int count,
                      unsigned char* out);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<BicubicRowFn>> BicubicRowVariants();

// The bicubic row of one plane of 1-byte samples at 2^37 units a sample
// (BicubicRowScalar's weights and rounding), for a walk whose every position
// has all 16 taps in the plane: whole parts between columns 1 and width - 3
// and rows 1 and height - 3. `rows` addresses row 0 of the plane, each row
// `pitch` bytes after the one before (negative for a bottom-up plane).
using PlaneBicubicRowFn = void (*)(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights,
                                   WarpWalk walk, int count, unsigned char* out);
void PlaneBicubicRowScalar(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights, WarpWalk walk,
                           int count, unsigned char* out);
std::span<const KernelVariant<PlaneBicubicRowFn>> PlaneBicubicRowVariants();

// The same for a plane of interleaved pairs (NV12's UV): two bytes a sample,
// 2 * count bytes written.
void PairBicubicRowScalar(const unsigned char* rows, ptrdiff_t pitch, const CubicWeights& weights, WarpWalk walk,
                          int count, unsigned char* out);
std::span<const KernelVariant<PlaneBicubicRowFn>> PairBicubicRowVariants();

}  // namespace vstab
