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

}  // namespace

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
