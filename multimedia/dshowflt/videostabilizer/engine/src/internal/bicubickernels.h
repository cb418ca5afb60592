// Row kernels of the precise renderer's bicubic (Keys' cubic) sampling of a
// BGR24 frame (one pixel is 2^37 units of position, edge pixels repeated
// beyond the frame, the fill colour outside the bilinear rows' area).
#pragma once

#include "simd.h"
#include "warpkernels.h"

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

}  // namespace vstab
