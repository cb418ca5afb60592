// Row kernels of the renderer's bilinear warp of a BGR24 frame.
#pragma once

#include "simd.h"

#include <cstddef>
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

// The bilinear row of one plane of 1-byte samples (the luma of the YUV
// formats, the chroma of I420) at 2^37 units a sample, for a walk whose
// every position lies between columns 2 and width - 1 and rows 0 and
// height - 1 of the plane, all four neighbours inside: `rows` addresses the
// position's row, `rows + pitch` the one below it.
using PlaneWarpRowFn = void (*)(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count,
                                unsigned char* out);
void PlaneWarpRowScalar(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count, unsigned char* out);
std::span<const KernelVariant<PlaneWarpRowFn>> PlaneWarpRowVariants();

// The same for a plane of interleaved pairs (the UV plane of NV12): `rows`
// addresses sample 0 of the position's row, two bytes a sample, and `out`
// receives 2 * count bytes.
void PairWarpRowScalar(const unsigned char* rows, ptrdiff_t pitch, WarpWalk walk, int count, unsigned char* out);
std::span<const KernelVariant<PlaneWarpRowFn>> PairWarpRowVariants();

}  // namespace vstab
