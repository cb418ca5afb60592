/*
 * Lets code that walks rows bottom-up work on five pixel formats. GreyViewOf describes one region
 * of a frame as grey rows, while PlaneImagesOf splits a layout into sample grids with origin,
 * pitch and fill colour. FillPlaneMargins paints the border through those grids. PackPlanesCropped
 * cuts the border off in place and leaves the pixels in the packed layout of the smaller size, so
 * the old layout no longer describes the frame afterwards.
 */
#include "frameplanes.h"

#include <cstring>

namespace vstab {
namespace {

// Row 0 (bottom-up) of a plane and the signed pitch that walks up from it.
void BottomUp(const FrameLayout& layout, const FramePlane& plane, ptrdiff_t& origin, ptrdiff_t& pitch) {
    origin = static_cast<ptrdiff_t>(plane.offset);
    pitch = plane.pitch;
    // A top-down plane of 4 rows with pitch 16 starts at its offset + 48 and walks by -16, so that
    // row 3 lies at the offset itself.
    if (!layout.bottomUp) {
        origin += static_cast<ptrdiff_t>(plane.height - 1) * plane.pitch;
        pitch = -pitch;
    }
}

}  // namespace

// The factor 4 puts luma on the scale of the grey of BGR pixels, whose weights 1 + 1 + 2 also sum
// to 4: both run from 0 to 1020.
void LumaRow(const unsigned char* pixels, int count, int* out) {
    for (int x = 0; x < count; ++x) out[x] = 4 * pixels[x];
}

void LumaOfPairsRow(const unsigned char* pixels, int count, int* out) {
    for (int x = 0; x < count; ++x) out[x] = 4 * pixels[2 * x];
}

void GreyOfBgr32Row(const unsigned char* pixels, int count, int* out) {
    for (int x = 0; x < count; ++x) {
        const unsigned char* p = pixels + 4 * x;
        out[x] = p[0] + p[1] + 2 * p[2];
    }
}

GreyView GreyViewOf(const FrameLayout& layout, const unsigned char* frame, const RECT& roi, GreyRowFn rgb24Row) {
    // BGR24 keeps its columns and the caller's row function, and is read from the frame pointer
    // with the pitch as it stands.
    if (layout.format == PixelFormat::kBgr24) return {frame, layout.planes[0].pitch, roi, rgb24Row};
    ptrdiff_t origin = 0, pitch = 0;
    BottomUp(layout, layout.planes[0], origin, pitch);
    // With a step of 2, a region from column 10 to 50 moves the pointer 20 bytes and becomes
    // columns 0 to 40.
    const int step = FrameLayout::LumaStep(layout.format);
    const GreyRowFn row = layout.format == PixelFormat::kBgr32  ? GreyOfBgr32Row
                          : layout.format == PixelFormat::kYuy2 ? LumaOfPairsRow
                                                                : LumaRow;
    // The pyramid functions take 3-byte columns: the region's first column
    // goes into the pointer instead.
    return {frame + origin + static_cast<ptrdiff_t>(step) * roi.left, static_cast<int>(pitch),
            RECT{0, roi.top, roi.right - roi.left, roi.bottom}, row};
}

int PlaneImagesOf(const FrameLayout& layout, const unsigned char fill[4], PlaneImage out[kMaxPlaneImages]) {
    const auto image = [&](int planeIndex, int step, int channels, int gap, int shiftX, int shiftY) {
        const FramePlane& plane = layout.planes[planeIndex];
        PlaneImage p;
        BottomUp(layout, plane, p.origin, p.pitch);
        p.width = layout.width >> shiftX;
        p.height = layout.height >> shiftY;
        p.step = step, p.channels = channels, p.gap = gap;
        p.shiftX = shiftX, p.shiftY = shiftY;
        p.sitingY = shiftY ? 0.5 : 0.0;
        return p;
    };
    int n = 0;
    switch (layout.format) {
        case PixelFormat::kBgr32:
            out[n] = image(0, 4, 4, 1, 0, 0);
            for (int c = 0; c < 4; ++c) out[n].fill[c] = fill[c];
            ++n;
            break;
        case PixelFormat::kNv12:
            out[n] = image(0, 1, 1, 1, 0, 0), out[n++].fill[0] = fill[0];
            // The interleaved pairs form one image of two channels, filled with fill[1] and
            // fill[2]; I420 below spreads the same two over two planes.
            out[n] = image(1, 2, 2, 1, 1, 1), out[n].fill[0] = fill[1], out[n++].fill[1] = fill[2];
            break;
        case PixelFormat::kI420:
            out[n] = image(0, 1, 1, 1, 0, 0), out[n++].fill[0] = fill[0];
            out[n] = image(1, 1, 1, 1, 1, 1), out[n++].fill[0] = fill[1];
            out[n] = image(2, 1, 1, 1, 1, 1), out[n++].fill[0] = fill[2];
            break;
        case PixelFormat::kYuy2:
            // Both images share plane 0: luma is every second byte, and chroma sample 3 lies at
            // bytes 13 and 15 of a row.
            out[n] = image(0, 2, 1, 1, 0, 0), out[n++].fill[0] = fill[0];
            // U and V of each pixel pair: bytes 1 and 3 of its four.
            out[n] = image(0, 4, 2, 2, 1, 0);
            out[n].origin += 1, out[n].fill[0] = fill[1], out[n++].fill[1] = fill[2];
            break;
        case PixelFormat::kBgr24:
            out[n] = image(0, 3, 3, 1, 0, 0);
            for (int c = 0; c < 3; ++c) out[n].fill[c] = fill[c];
            ++n;
            break;
    }
    return n;
}

void FillPlaneMargins(const FrameLayout& layout, const unsigned char fill[4], unsigned char* frame, int marginX,
                      int marginY) {
    PlaneImage images[kMaxPlaneImages];
    const int n = PlaneImagesOf(layout, fill, images);
    for (int i = 0; i < n; ++i) {
        const PlaneImage& image = images[i];
        // The margins come in pixels of the full frame: 16 becomes 8 in a halved direction.
        const int mx = marginX >> image.shiftX, my = marginY >> image.shiftY;
        const auto fillSample = [&](int x, int y) {
            unsigned char* p = frame + image.origin + y * image.pitch + x * image.step;
            for (int c = 0; c < image.channels; ++c) p[c * image.gap] = image.fill[c];
        };
        for (int y = 0; y < image.height; ++y) {
            if (y < my || y >= image.height - my) {
                for (int x = 0; x < image.width; ++x) fillSample(x, y);
                continue;
            }
            for (int x = 0; x < mx; ++x) fillSample(x, y), fillSample(image.width - 1 - x, y);
        }
    }
}

void PackPlanesCropped(const FrameLayout& layout, unsigned char* frame, int marginX, int marginY) {
    const FrameLayout out = FrameLayout::Packed(layout.format, layout.width - 2 * marginX, layout.height - 2 * marginY);
    // Planes and rows in memory order: every row moves to a lower address,
    // never over bytes not yet moved.
    for (int p = 0; p < layout.planeCount; ++p) {
        const FramePlane& from = layout.planes[p];
        const FramePlane& to = out.planes[p];
        const size_t skipRows = static_cast<size_t>(from.height - to.height) / 2;
        const size_t rowBytes = static_cast<size_t>(to.pitch);
        // Half the pitch difference equals the left margin when both pitches have the same
        // padding: 640 pixels of 4 bytes cropped by 16 at each side give (2560 - 2432) / 2 = 64
        // bytes.
        const size_t skipBytes = (static_cast<size_t>(from.pitch) - rowBytes) / 2;
        // Needs memmove, since a row moved by less than its length overlaps itself.
        for (int r = 0; r < to.height; ++r)
            std::memmove(frame + to.offset + r * rowBytes, frame + from.offset + (skipRows + r) * from.pitch + skipBytes,
                         rowBytes);
    }
}

}  // namespace vstab
