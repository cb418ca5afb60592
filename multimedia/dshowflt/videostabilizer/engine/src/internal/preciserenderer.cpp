#include "preciserenderer.h"

#include "precisemath.h"
#include "warpkernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vstab {
namespace {

// The row kernels' fixed point with 31 fractional bits: 2^37 units a pixel.
constexpr int kPrecision = 31;
constexpr int kPixelShift = kPrecision + 6;
constexpr double kUnit = static_cast<double>(int64_t{1} << kPixelShift);
// The bicubic kernel's parameter. On the rigid effect clip with the file
// mode's defaults (automatic zoom) the output keeps 60.5 % of the input's
// sharpness (variance of the Laplacian) with -0.5 (Catmull-Rom), 67.2 % with
// -0.75 and 75.1 % with -1, the jitter the same (0.171 px) for all three.
constexpr double kCubicA = -1.0;

// Positions along one output row of an image: (x, y) of its first sample
// and the step per sample, 2^37 units a source sample.
struct PlaneWalk {
    int64_t x, y, stepX, stepY;
};

// Whether a position lies within the image's sample centres (to within the
// row kernels' 1/512 sample beyond the last column and row).
inline bool Inside(int64_t x, int64_t y, int width, int height) {
    const int64_t band = int64_t{1} << (kPixelShift - 9);
    return x >= 0 && y >= 0 && x < (static_cast<int64_t>(width - 1) << kPixelShift) + band &&
           y < (static_cast<int64_t>(height - 1) << kPixelShift) + band;
}

template <int Channels>
void FillSample(const PlaneImage& image, unsigned char* out) {
    for (int c = 0; c < Channels; ++c) out[c * image.gap] = image.fill[c];
}

// Bilinear samples of an image with the row kernels' arithmetic (9-bit
// fractions, one rounding at the end); on the last column or row the missing
// neighbour has weight 0. Step and Gap 0 take the image's own.
template <int Channels, int Step, int Gap, bool inside>
void BilinearSamples(const PlaneImage& image, const unsigned char* base, PlaneWalk walk, int first, int end,
                     unsigned char* out) {
    const ptrdiff_t step = Step ? Step : image.step, gap = Gap ? Gap : image.gap, pitch = image.pitch;
    walk.x += first * walk.stepX, walk.y += first * walk.stepY;
    out += first * step;
    for (int k = first; k < end; ++k, out += step, walk.x += walk.stepX, walk.y += walk.stepY) {
        if (!inside && !Inside(walk.x, walk.y, image.width, image.height)) {
            FillSample<Channels>(image, out);
            continue;
        }
        const int u = static_cast<int>(walk.x >> kPixelShift), v = static_cast<int>(walk.y >> kPixelShift);
        const int fx = static_cast<int>((walk.x >> (kPixelShift - 9)) & 511);
        const int fy = static_cast<int>((walk.y >> (kPixelShift - 9)) & 511);
        const unsigned char* p00 = base + v * pitch + u * step;
        const ptrdiff_t right = inside || u < image.width - 1 ? step : 0;
        const ptrdiff_t up = inside || v < image.height - 1 ? pitch : 0;
        for (int c = 0; c < Channels; ++c) {
            const unsigned char* p = p00 + c * gap;
            const int t = p[0] * 512 + (p[right] - p[0]) * fx;
            const int q = p[up] * 512 + (p[up + right] - p[up]) * fx;
            out[c * gap] = static_cast<unsigned char>((t * 512 + (q - t) * fy) >> 18);
        }
    }
}

// A rectangle of positions, [xLow, xHigh) x [yLow, yHigh) in 2^37 units.
struct Band {
    int64_t xLow, xHigh, yLow, yHigh;
};

inline bool InBand(const Band& band, const PlaneWalk& walk, int k) {
    const int64_t x = walk.x + k * walk.stepX, y = walk.y + k * walk.stepY;
    return x >= band.xLow && x < band.xHigh && y >= band.yLow && y < band.yHigh;
}

// The run of k in 0 .. count - 1 whose positions lie in the band: the
// positions are linear in k, so the run is one interval; found in double,
// then narrowed until both its ends pass the exact test.
void BandRun(const Band& band, const PlaneWalk& walk, int count, int& first, int& end) {
    double low = 0, high = count;
    const auto limit = [&](int64_t start, int64_t step, int64_t top) {
        if (step == 0) {
            if (start < 0 || start >= top) high = low;
            return;
        }
        const double a = -static_cast<double>(start) / static_cast<double>(step);
        const double b = (static_cast<double>(top) - static_cast<double>(start)) / static_cast<double>(step);
        low = std::max(low, std::ceil(std::min(a, b)));
        high = std::min(high, std::floor(std::max(a, b)));
    };
    limit(walk.x - band.xLow, walk.stepX, band.xHigh - band.xLow);
    limit(walk.y - band.yLow, walk.stepY, band.yHigh - band.yLow);
    first = static_cast<int>(std::clamp(low, 0.0, static_cast<double>(count)));
    end = static_cast<int>(std::clamp(high, static_cast<double>(first), static_cast<double>(count)));
    while (first < end && !InBand(band, walk, first)) ++first;
    while (end > first && !InBand(band, walk, end - 1)) --end;
}

// The run whose samples have all four neighbours, and at least
// `firstColumn` columns to their left.
void InteriorRun(const PlaneImage& image, const PlaneWalk& walk, int count, int firstColumn, int& first, int& end) {
    const Band band = {static_cast<int64_t>(firstColumn) << kPixelShift,
                       static_cast<int64_t>(image.width - 1) << kPixelShift, 0,
                       static_cast<int64_t>(image.height - 1) << kPixelShift};
    BandRun(band, walk, count, first, end);
}

// One row: the edges checked sample by sample, the interior without checks
// (by the tier's row kernel where the samples have one, from the third
// column on).
template <int Channels, int Step = 0, int Gap = 0>
void BilinearPlaneRow(const PlaneImage& image, const unsigned char* base, const PlaneWalk& walk, int count,
                      unsigned char* out, PlaneWarpRowFn rowKernel) {
    int first = 0, end = 0;
    InteriorRun(image, walk, count, rowKernel ? 2 : 0, first, end);
    BilinearSamples<Channels, Step, Gap, false>(image, base, walk, 0, first, out);
    if (rowKernel) {
        const WarpWalk run = {walk.x + first * walk.stepX, walk.y + first * walk.stepY, walk.stepX, walk.stepY};
        rowKernel(base, image.pitch, run, end - first, out + first * image.step);
    } else {
        BilinearSamples<Channels, Step, Gap, true>(image, base, walk, first, end, out);
    }
    BilinearSamples<Channels, Step, Gap, false>(image, base, walk, end, count, out);
}

template <int Channels>
void NearestPlaneRow(const PlaneImage& image, const unsigned char* base, PlaneWalk walk, int count,
                     unsigned char* out) {
    const int64_t half = int64_t{1} << (kPixelShift - 1);
    for (int k = 0; k < count; ++k, out += image.step, walk.x += walk.stepX, walk.y += walk.stepY) {
        if (!Inside(walk.x, walk.y, image.width, image.height)) {
            FillSample<Channels>(image, out);
            continue;
        }
        const int64_t u = std::min<int64_t>((walk.x + half) >> kPixelShift, image.width - 1);
        const int64_t v = std::min<int64_t>((walk.y + half) >> kPixelShift, image.height - 1);
        const unsigned char* p = base + v * image.pitch + u * image.step;
        for (int c = 0; c < Channels; ++c) out[c * image.gap] = p[c * image.gap];
    }
}

// Samples first .. end - 1 of a walk, every tap clamped into the image.
template <int Channels>
void BicubicSamples(const PlaneImage& image, const unsigned char* base, const CubicWeights& cubic, PlaneWalk walk,
                    int first, int end, unsigned char* out) {
    walk.x += first * walk.stepX, walk.y += first * walk.stepY;
    out += first * image.step;
    for (int k = first; k < end; ++k, out += image.step, walk.x += walk.stepX, walk.y += walk.stepY) {
        if (!Inside(walk.x, walk.y, image.width, image.height)) {
            FillSample<Channels>(image, out);
            continue;
        }
        const int u = static_cast<int>(walk.x >> kPixelShift), v = static_cast<int>(walk.y >> kPixelShift);
        const int* wx = cubic.taps[(walk.x >> (kPixelShift - 8)) & 255];
        const int* wy = cubic.taps[(walk.y >> (kPixelShift - 8)) & 255];
        ptrdiff_t columns[4];
        for (int i = 0; i < 4; ++i) columns[i] = std::clamp(u - 1 + i, 0, image.width - 1) * image.step;
        int sums[Channels] = {};
        for (int j = 0; j < 4; ++j) {
            const unsigned char* row = base + std::clamp(v - 1 + j, 0, image.height - 1) * image.pitch;
            for (int c = 0; c < Channels; ++c) {
                const unsigned char* p = row + c * image.gap;
                sums[c] += wy[j] * (wx[0] * p[columns[0]] + wx[1] * p[columns[1]] + wx[2] * p[columns[2]] +
                                    wx[3] * p[columns[3]]);
            }
        }
        for (int c = 0; c < Channels; ++c)
            out[c * image.gap] = static_cast<unsigned char>(std::clamp((sums[c] + (1 << 19)) >> 20, 0, 255));
    }
}

// One row: where all 16 taps lie in the image (from the second column and
// row to the third last) by the tier's row kernel if the samples have one,
// the rest with the taps clamped.
template <int Channels>
void BicubicPlaneRow(const PlaneImage& image, const unsigned char* base, const CubicWeights& cubic,
                     PlaneBicubicRowFn rowKernel, const PlaneWalk& walk, int count, unsigned char* out) {
    if (!rowKernel) {
        BicubicSamples<Channels>(image, base, cubic, walk, 0, count, out);
        return;
    }
    const int64_t one = int64_t{1} << kPixelShift;
    const Band taps = {one, static_cast<int64_t>(image.width - 2) << kPixelShift, one,
                       static_cast<int64_t>(image.height - 2) << kPixelShift};
    int first = 0, end = 0;
    BandRun(taps, walk, count, first, end);
    BicubicSamples<Channels>(image, base, cubic, walk, 0, first, out);
    const WarpWalk run = {walk.x + first * walk.stepX, walk.y + first * walk.stepY, walk.stepX, walk.stepY};
    rowKernel(base, image.pitch, cubic, run, end - first, out + first * image.step);
    BicubicSamples<Channels>(image, base, cubic, walk, end, count, out);
}

// The tier's row kernels for one image's samples (null where it has none).
struct ImageKernels {
    PlaneWarpRowFn bilinear;
    PlaneBicubicRowFn bicubic;
};

template <int Channels>
void PlaneRow(const PlaneImage& image, const unsigned char* base, PreciseRenderer::Sampling sampling,
              const CubicWeights& cubic, ImageKernels kernels, const PlaneWalk& walk, int count, unsigned char* out) {
    if (sampling == PreciseRenderer::Sampling::kNearest)
        NearestPlaneRow<Channels>(image, base, walk, count, out);
    else if (sampling == PreciseRenderer::Sampling::kBicubic)
        BicubicPlaneRow<Channels>(image, base, cubic, kernels.bicubic, walk, count, out);
    else if (Channels == 1 && image.step == 1)
        BilinearPlaneRow<1, 1, 1>(image, base, walk, count, out, kernels.bilinear);
    else if (Channels == 2 && image.step == 2)
        BilinearPlaneRow<2, 2, 1>(image, base, walk, count, out, kernels.bilinear);
    else if (Channels == 4 && image.step == 4)
        BilinearPlaneRow<4, 4, 1>(image, base, walk, count, out, nullptr);
    else
        BilinearPlaneRow<Channels>(image, base, walk, count, out, nullptr);
}

}  // namespace

void PreciseRenderer::ConfigurePlanes(const FrameLayout& layout, const unsigned char fill[4],
                                      const PlaneRowKernels& kernels) {
    m_planeKernels = kernels;
    m_nImages = layout.format == PixelFormat::kBgr24 ? 0 : PlaneImagesOf(layout, fill, m_images);
}

// The row kernels take 1-byte samples one after the other, or pairs of them.
PreciseRenderer::ImageKernelFns PreciseRenderer::KernelsOf(const PlaneImage& image) const {
    if (image.channels == 1 && image.step == 1) return {m_planeKernels.bilinear, m_planeKernels.bicubic};
    if (image.channels == 2 && image.step == 2 && image.gap == 1)
        return {m_planeKernels.pairBilinear, m_planeKernels.pairBicubic};
    return {nullptr, nullptr};
}

void PreciseRenderer::RenderPlanes(const unsigned char* source, unsigned char* dest, const RECT& area,
                                   double originX, double originY, double a, double b) const {
    for (int n = 0; n < m_nImages; ++n) {
        const PlaneImage& image = m_images[n];
        // Luma position of sample (i, j): (i sx, j sy + oy); the sample it
        // shows: (p.x / sx, (p.y - oy) / sy) of the luma mapping p.
        const double sx = 1 << image.shiftX, sy = 1 << image.shiftY, oy = image.sitingY;
        const double x0 = (originX - b * oy) / sx, y0 = (originY + a * oy - oy) / sy;
        const int64_t colX = RoundToInteger(a * kUnit), colY = RoundToInteger(b * sx / sy * kUnit);
        const int64_t rowX = RoundToInteger(-b * sy / sx * kUnit), rowY = RoundToInteger(a * kUnit);
        const int64_t xStart = RoundToInteger(x0 * kUnit), yStart = RoundToInteger(y0 * kUnit);
        const int left = area.left >> image.shiftX, right = (area.right + (1 << image.shiftX) - 1) >> image.shiftX;
        const int top = area.top >> image.shiftY, bottom = (area.bottom + (1 << image.shiftY) - 1) >> image.shiftY;
        const unsigned char* base = source + image.origin;
        const ImageKernelFns fns = KernelsOf(image);
        const ImageKernels kernels = {fns.bilinear, fns.bicubic};
        for (int j = top; j < bottom; ++j) {
            const PlaneWalk walk = {xStart + left * colX + j * rowX, yStart + left * colY + j * rowY, colX, colY};
            unsigned char* out = dest + image.origin + j * image.pitch + left * image.step;
            const int count = right - left;
            if (image.channels == 1)
                PlaneRow<1>(image, base, m_sampling, m_cubic, kernels, walk, count, out);
            else if (image.channels == 2)
                PlaneRow<2>(image, base, m_sampling, m_cubic, kernels, walk, count, out);
            else
                PlaneRow<4>(image, base, m_sampling, m_cubic, kernels, walk, count, out);
        }
    }
}

void PreciseRenderer::Configure(int width, int height, int stride, const unsigned char fill[3], WarpRowFn warpRow,
                                Sampling sampling, BicubicRowFn bicubicRow) {
    m_bicubicRow = bicubicRow;
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = stride;
    std::memcpy(m_fill, fill, 3);
    m_sampling = sampling;
    m_warpRow = warpRow;
    // Keys' cubic with parameter kCubicA at the distances 1 + t, t, 1 - t, 2 - t.
    const double a = kCubicA;
    for (int i = 0; i < 256; ++i) {
        const double t = i / 256.0, u = 1.0 - t;
        m_cubic.taps[i][0] = static_cast<int>(RoundToInteger(1024.0 * (a * (t * t * t - 2 * t * t + t))));
        m_cubic.taps[i][2] = static_cast<int>(RoundToInteger(1024.0 * ((a + 2) * u * u * u - (a + 3) * u * u + 1)));
        m_cubic.taps[i][3] = static_cast<int>(RoundToInteger(1024.0 * (a * (u * u * u - 2 * u * u + u))));
        m_cubic.taps[i][1] = 1024 - m_cubic.taps[i][0] - m_cubic.taps[i][2] - m_cubic.taps[i][3];
    }
    m_cubic.Spread();
}

void PreciseRenderer::BicubicRow(const unsigned char* source, int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                                 int count, unsigned char* out) const {
    const WarpSource frame = {source, m_nStride, m_nWidth, m_nHeight, {m_fill[0], m_fill[1], m_fill[2]}};
    m_bicubicRow(frame, m_cubic, WarpWalk{x, y, stepX, stepY}, count, out);
}

void PreciseRenderer::Render(const unsigned char* source, unsigned char* dest, const RECT& area,
                             const RigidMotion& motion, double zoom) const {
    const int count = area.right - area.left;
    if (count <= 0) return;
    const double cx = (m_nWidth - 1) / 2.0, cy = (m_nHeight - 1) / 2.0;
    const double a = motion.scale * motion.cosine / zoom, b = motion.scale * motion.sine / zoom;
    // Source position of output pixel (0, 0); pixel (k, j) adds k (a, b) and
    // j (-b, a). The steps and the origin are rounded once, then every
    // position is exact integer arithmetic.
    const double originX = (cx - (a * cx - b * cy)) + motion.dx;
    const double originY = (cy - (b * cx + a * cy)) + motion.dy;
    if (m_nImages > 0) {
        RenderPlanes(source, dest, area, originX, originY, a, b);
        return;
    }
    const int64_t stepA = RoundToInteger(a * kUnit), stepB = RoundToInteger(b * kUnit);
    const int64_t x00 = RoundToInteger(originX * kUnit), y00 = RoundToInteger(originY * kUnit);
    const WarpSource frame = {source, m_nStride, m_nWidth, m_nHeight, {m_fill[0], m_fill[1], m_fill[2]}};
    const WarpRowFn row = m_warpRow;
    for (int j = area.top; j < area.bottom; ++j) {
        const int64_t x = x00 + area.left * stepA - j * stepB;
        const int64_t y = y00 + area.left * stepB + j * stepA;
        unsigned char* out = dest + static_cast<ptrdiff_t>(j) * m_nStride + 3 * area.left;
        if (m_sampling == Sampling::kNearest) {
            NearestRow(source, m_nStride, m_nWidth, m_nHeight, m_fill, x, y, stepA, stepB, count, out);
        } else if (m_sampling == Sampling::kBicubic) {
            BicubicRow(source, x, y, stepA, stepB, count, out);
        } else {
            row(frame, kPrecision, WarpWalk{x, y, stepA, stepB}, count, out);
            PatchLastColumnAndRow(source, WarpWalk{x, y, stepA, stepB}, count, out);
        }
    }
}

void PreciseRenderer::PatchLastColumnAndRow(const unsigned char* source, const WarpWalk& walk, int count,
                                            unsigned char* out) const {
    // The row kernels need a right and a lower neighbour, so they fill a
    // source on the last column or row; with no motion that would paint the
    // frame's right and top edge. Those positions (to within the kernels'
    // 1/512 pixel) are sampled here with the missing neighbour's weight 0.
    const int64_t band = int64_t{1} << (kPixelShift - 9);
    const int64_t lastX = static_cast<int64_t>(m_nWidth - 1) << kPixelShift;
    const int64_t lastY = static_cast<int64_t>(m_nHeight - 1) << kPixelShift;
    const auto patch = [&](int first, int end) {
        for (int k = std::max(first, 0); k < std::min(end, count); ++k) {
            const int64_t x = walk.x + k * walk.dx, y = walk.y + k * walk.dy;
            if (x < 0 || y < 0 || x >= lastX + band || y >= lastY + band) continue;
            const int64_t u = x >> kPixelShift, v = y >> kPixelShift;
            if (u < m_nWidth - 1 && v < m_nHeight - 1) continue;  // the kernel's own
            const int fx = u < m_nWidth - 1 ? static_cast<int>((x >> (kPixelShift - 9)) & 511) : 0;
            const int fy = v < m_nHeight - 1 ? static_cast<int>((y >> (kPixelShift - 9)) & 511) : 0;
            const unsigned char* p00 = source + static_cast<ptrdiff_t>(v) * m_nStride + 3 * u;
            const unsigned char* p10 = u < m_nWidth - 1 ? p00 + 3 : p00;
            const ptrdiff_t down = v < m_nHeight - 1 ? m_nStride : 0;
            for (int b = 0; b < 3; ++b) {
                const int t = p00[b] * 512 + (p10[b] - p00[b]) * fx;
                const int q = p00[b + down] * 512 + (p10[b + down] - p00[b + down]) * fx;
                out[3 * k + b] = static_cast<unsigned char>((t * 512 + (q - t) * fy) >> 18);
            }
        }
    };
    int first, end;
    if (KRangeInBand(walk.x, walk.dx, lastX, lastX + band, count, first, end)) patch(first, end);
    if (KRangeInBand(walk.y, walk.dy, lastY, lastY + band, count, first, end)) patch(first, end);
}

bool PreciseRenderer::KRangeInBand(int64_t start, int64_t step, int64_t low, int64_t high, int count, int& first,
                                   int& end) {
    // The k with low <= start + k * step < high form one run; found in double
    // (no overflow), widened by one on each side: the caller tests each k.
    if (step == 0) {
        first = 0;
        end = start >= low && start < high ? count : 0;
        return first < end;
    }
    const double a = (static_cast<double>(low) - static_cast<double>(start)) / static_cast<double>(step);
    const double b = (static_cast<double>(high) - static_cast<double>(start)) / static_cast<double>(step);
    const double lowest = std::floor(std::min(a, b)) - 1.0, highest = std::ceil(std::max(a, b)) + 2.0;
    first = static_cast<int>(std::clamp(lowest, 0.0, static_cast<double>(count)));
    end = static_cast<int>(std::clamp(highest, 0.0, static_cast<double>(count)));
    return first < end;
}

void PreciseRenderer::NearestRow(const unsigned char* source, int stride, int width, int height,
                                 const unsigned char fill[3], int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                                 int count, unsigned char* out) {
    const int64_t half = int64_t{1} << (kPixelShift - 1);
    for (int k = 0; k < count; ++k, out += 3, x += stepX, y += stepY) {
        // The same area as the bilinear rows: up to the last column and row
        // (to within 1/512 pixel).
        const int64_t u = x >> kPixelShift, v = y >> kPixelShift;
        const bool lastX = u == width - 1 && ((x >> (kPixelShift - 9)) & 511) == 0;
        const bool lastY = v == height - 1 && ((y >> (kPixelShift - 9)) & 511) == 0;
        if (x < 0 || y < 0 || (u >= width - 1 && !lastX) || (v >= height - 1 && !lastY)) {
            std::memcpy(out, fill, 3);
            continue;
        }
        const int64_t nu = std::min<int64_t>((x + half) >> kPixelShift, width - 1);
        const int64_t nv = std::min<int64_t>((y + half) >> kPixelShift, height - 1);
        std::memcpy(out, source + static_cast<ptrdiff_t>(nv) * stride + 3 * nu, 3);
    }
}

}  // namespace vstab
