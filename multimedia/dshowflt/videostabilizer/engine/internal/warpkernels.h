// Row kernels of the renderer's bilinear warp of a BGR24 frame.
#pragma once

#include "simd.h"

#include <cstdint>

namespace vstab {

// The frame the warp reads, and the colour of pixels whose source lies
// outside it.
struct WarpSource {
    const unsigned char* pixels;
    int stride;  // bytes per row
    int width;
    int height;
    unsigned char fill[3];
};

// Source positions along one output row in fixed point: one pixel is
// 2^(precision + 6) units; x and y are those of the row's first pixel.
struct WarpWalk {
    int64_t x, y;
    int64_t dx, dy;  // per output pixel
};

// Writes `count` BGR pixels to `out`: the bilinear value at each position,
// or the fill colour where the four neighbours are not all in the frame.
// `precision` is 15 or 31.
using WarpRowFn = void (*)(const WarpSource& source, int precision, WarpWalk walk, int count, unsigned char* out);

void WarpRowScalar(const WarpSource& source, int precision, WarpWalk walk, int count, unsigned char* out);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<WarpRowFn>> WarpRowVariants();

}  // namespace vstab
