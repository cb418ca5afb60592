// Sub-pixel rendering of a frame through a rigid motion and a zoom about the
// frame centre: output pixel q shows the source at
//   centre + scale R(angle) (q - centre) / zoom + (dx, dy)
// (memory coordinates, centre ((W - 1) / 2, (H - 1) / 2)), sampled bilinearly
// by the renderer's row kernels (or the nearest pixel, or bicubically) in
// fixed point, so
// that every CPU tier writes the same bytes. Positions outside the frame's
// pixel centres (beyond the last column or row by more than 1/512 pixel)
// get the fill colour.
#pragma once

#include "bicubickernels.h"
#include "enginerect.h"
#include "frameplanes.h"
#include "rigidmotion.h"
#include "warpkernels.h"

#include <cstdint>

namespace vstab {

class PreciseRenderer {
public:
    enum class Sampling { kNearest, kBilinear, kBicubic };

    // `warpRow`, `bicubicRow`: the row kernels of the engine's tier.
    void Configure(int width, int height, int stride, const unsigned char fill[3], WarpRowFn warpRow,
                   Sampling sampling, BicubicRowFn bicubicRow = BicubicRowScalar);

    // Frames of `layout` (other than RGB24, which Configure's fields
    // describe) rendered plane by plane: each image of the layout with the
    // same motion at its own resolution and siting, `fill` its components.
    // The tier's bilinear and bicubic rows of 1-byte planes and of planes
    // of interleaved pairs; without them the samples are taken one by one.
    struct PlaneRowKernels {
        PlaneWarpRowFn bilinear = nullptr;
        PlaneWarpRowFn pairBilinear = nullptr;
        PlaneBicubicRowFn bicubic = nullptr;
        PlaneBicubicRowFn pairBicubic = nullptr;
    };
    void ConfigurePlanes(const FrameLayout& layout, const unsigned char fill[4], const PlaneRowKernels& kernels);

    // Renders the rows and columns of `area` (luma pixels) of `dest`; the
    // rest of `dest` is not written.
    void Render(const unsigned char* source, unsigned char* dest, const RECT& area, const RigidMotion& motion,
                double zoom) const;

    // One row of nearest-pixel samples, the counterpart of the bilinear rows
    // (one pixel is 2^37 units).
    static void NearestRow(const unsigned char* source, int stride, int width, int height, const unsigned char fill[3],
                           int64_t x, int64_t y, int64_t stepX, int64_t stepY, int count, unsigned char* out);

    // One row of bicubic samples (Keys' cubic, kCubicA) (edge pixels repeated beyond
    // the frame), over the same area as the bilinear rows.
    void BicubicRow(const unsigned char* source, int64_t x, int64_t y, int64_t stepX, int64_t stepY, int count,
                    unsigned char* out) const;

private:
    void RenderPlanes(const unsigned char* source, unsigned char* dest, const RECT& area, double originX,
                      double originY, double a, double b) const;
    struct ImageKernelFns {
        PlaneWarpRowFn bilinear;
        PlaneBicubicRowFn bicubic;
    };
    // The kernels for the samples of `image`, null where there are none.
    ImageKernelFns KernelsOf(const PlaneImage& image) const;
    void PatchLastColumnAndRow(const unsigned char* source, const WarpWalk& walk, int count, unsigned char* out) const;
    // A run first .. end - 1 of k in 0 .. count - 1 that holds every k with
    // low <= start + k * step < high (and a few more); false if empty.
    static bool KRangeInBand(int64_t start, int64_t step, int64_t low, int64_t high, int count, int& first, int& end);

    int m_nWidth = 0, m_nHeight = 0, m_nStride = 0;
    unsigned char m_fill[3] = {0, 0, 0};
    Sampling m_sampling = Sampling::kBilinear;
    WarpRowFn m_warpRow = nullptr;
    PlaneImage m_images[kMaxPlaneImages];
    PlaneRowKernels m_planeKernels;
    int m_nImages = 0;  // 0: the RGB24 frame of m_nStride
    BicubicRowFn m_bicubicRow = BicubicRowScalar;
    // The cubic's weights of the four taps for fractions 0 .. 255 / 256, summing to 1024.
    CubicWeights m_cubic = {};
};

}  // namespace vstab
