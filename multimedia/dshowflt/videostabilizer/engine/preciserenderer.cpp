#include "preciserenderer.h"

#include "precisemath.h"
#include "warpkernels.h"

#include <cstring>

namespace vstab {
namespace {

// The row kernels' fixed point with 31 fractional bits: 2^37 units a pixel.
constexpr int kPrecision = 31;
constexpr int kPixelShift = kPrecision + 6;
constexpr double kUnit = static_cast<double>(int64_t{1} << kPixelShift);

}  // namespace

void PreciseRenderer::Configure(int width, int height, int stride, const unsigned char fill[3], bool nearest) {
    m_nWidth = width;
    m_nHeight = height;
    m_nStride = stride;
    std::memcpy(m_fill, fill, 3);
    m_bNearest = nearest;
}

void PreciseRenderer::Render(const unsigned char* source, unsigned char* dest, const RECT& area,
                             const RigidMotion& motion, double zoom) const {
    const int count = area.right - area.left;
    if (count <= 0) return;
    const double cx = (m_nWidth - 1) / 2.0, cy = (m_nHeight - 1) / 2.0;
    const double a = motion.cosine / zoom, b = motion.sine / zoom;
    // Source position of output pixel (0, 0); pixel (k, j) adds k (a, b) and
    // j (-b, a). The steps and the origin are rounded once, then every
    // position is exact integer arithmetic.
    const double originX = (cx - (a * cx - b * cy)) + motion.dx;
    const double originY = (cy - (b * cx + a * cy)) + motion.dy;
    const int64_t stepA = RoundToInteger(a * kUnit), stepB = RoundToInteger(b * kUnit);
    const int64_t x00 = RoundToInteger(originX * kUnit), y00 = RoundToInteger(originY * kUnit);
    const WarpSource frame = {source, m_nStride, m_nWidth, m_nHeight, {m_fill[0], m_fill[1], m_fill[2]}};
    const WarpRowFn row = ChosenWarpRow();
    for (int j = area.top; j < area.bottom; ++j) {
        const int64_t x = x00 + area.left * stepA - j * stepB;
        const int64_t y = y00 + area.left * stepB + j * stepA;
        unsigned char* out = dest + static_cast<ptrdiff_t>(j) * m_nStride + 3 * area.left;
        if (m_bNearest) {
            NearestRow(source, m_nStride, m_nWidth, m_nHeight, m_fill, x, y, stepA, stepB, count, out);
        } else {
            row(frame, kPrecision, WarpWalk{x, y, stepA, stepB}, count, out);
        }
    }
}

void PreciseRenderer::NearestRow(const unsigned char* source, int stride, int width, int height,
                                 const unsigned char fill[3], int64_t x, int64_t y, int64_t stepX, int64_t stepY,
                                 int count, unsigned char* out) {
    const int64_t half = int64_t{1} << (kPixelShift - 1);
    for (int k = 0; k < count; ++k, out += 3, x += stepX, y += stepY) {
        // The same validity as the bilinear rows: all four neighbours inside.
        const int64_t u = x >> kPixelShift, v = y >> kPixelShift;
        if (u < 0 || u >= width - 1 || v < 0 || v >= height - 1) {
            std::memcpy(out, fill, 3);
            continue;
        }
        const int64_t nu = (x + half) >> kPixelShift, nv = (y + half) >> kPixelShift;
        std::memcpy(out, source + static_cast<ptrdiff_t>(nv) * stride + 3 * nu, 3);
    }
}

}  // namespace vstab
