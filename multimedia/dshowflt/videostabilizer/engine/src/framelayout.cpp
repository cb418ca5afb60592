/*
 * Computes where each plane of a frame lies in one buffer, and turns a BGR colour into a format's
 * component values. Packed checks the dimensions with FitsFormat, then appends the planes back to
 * back, so each offset is the sum of the earlier planes' sizes.
 */
#include "framelayout.h"

#include <climits>

namespace vstab {

bool FrameLayout::FitsFormat(PixelFormat format, int width, int height) {
    if (width <= 0 || height <= 0) return false;
    if (ChromaShiftX(format) && width % 2 != 0) return false;
    return !ChromaShiftY(format) || height % 2 == 0;
}

int FrameLayout::LumaStep(PixelFormat format) {
    switch (format) {
        case PixelFormat::kBgr24: return 3;
        case PixelFormat::kBgr32: return 4;
        case PixelFormat::kYuy2: return 2;
        default: return 1;
    }
}

FrameLayout FrameLayout::Packed(PixelFormat format, int width, int height) {
    FrameLayout layout;
    layout.format = format;
    layout.width = width;
    layout.height = height;
    // A rejected size returns with format and dimensions set but no plane added.
    if (!FitsFormat(format, width, height)) return layout;
    // 64-bit arithmetic keeps the pitch and its product with the height exact until the limit
    // check below.
    const int64_t w = width;
    int64_t pitch = 0;
    switch (format) {
        // Rows are padded to a multiple of 4 bytes: width 5 needs 15, stored as 16.
        case PixelFormat::kBgr24: pitch = (3 * w + 3) / 4 * 4; break;
        case PixelFormat::kBgr32: pitch = 4 * w; break;
        case PixelFormat::kYuy2: pitch = 2 * w; break;
        default: pitch = w; break;
    }
    // The largest plane's pitch times its rows bounds the others' offsets.
    if (pitch * height > INT_MAX / 2) return layout;
    layout.bottomUp = !IsYuv(format);
    size_t offset = 0;
    const auto add = [&](int p, int samples, int rows) {
        layout.planes[layout.planeCount++] = {offset, p, samples, rows};
        offset += static_cast<size_t>(p) * rows;
    };
    add(static_cast<int>(pitch), width, height);
    if (format == PixelFormat::kNv12) add(width, width / 2, height / 2);
    if (format == PixelFormat::kI420) {
        add(width / 2, width / 2, height / 2);
        add(width / 2, width / 2, height / 2);
    }
    layout.size = offset;
    return layout;
}

void FillComponents(PixelFormat format, const unsigned char bgr[3], unsigned char out[4]) {
    const int b = bgr[0], g = bgr[1], r = bgr[2];
    if (!FrameLayout::IsYuv(format)) {
        out[0] = bgr[0], out[1] = bgr[1], out[2] = bgr[2], out[3] = 255;
        return;
    }
    // Weights are scaled by 256 and the added 128 rounds to nearest: white gives 56228 >> 8 = 219,
    // plus 16 is 235.
    out[0] = static_cast<unsigned char>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16);
    out[1] = static_cast<unsigned char>(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128);
    out[2] = static_cast<unsigned char>(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128);
    out[3] = 0;
}

}  // namespace vstab
