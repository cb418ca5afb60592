// How a frame lies in memory: its pixel format, planes, row pitches and row
// order, described once for a frame size. The engine takes every frame of a
// stream in the layout that Initialize was given (EngineSettings::format),
// keeps its own copies in it and hands its output back in it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vstab {

enum class PixelFormat {
    kBgr24,  // packed blue, green, red; rows bottom-up, pitch 3 W rounded up to 4 bytes
    kBgr32,  // packed blue, green, red, unused (or alpha); rows bottom-up, pitch 4 W
    kNv12,   // 4:2:0: the Y plane, then one plane of interleaved U, V; rows top-down
    kI420,   // 4:2:0: the Y, U and V planes in that order; rows top-down
    kYuy2,   // 4:2:2 packed Y0 U Y1 V; rows top-down, pitch 2 W
};

struct FramePlane {
    size_t offset = 0;  // of the plane's first row in memory
    int pitch = 0;      // bytes from one row in memory to the next
    int width = 0;      // samples (pixels of the plane) per row
    int height = 0;     // rows
};

struct FrameLayout {
    static constexpr int kMaxPlanes = 3;

    PixelFormat format = PixelFormat::kBgr24;
    int width = 0;
    int height = 0;
    // Whether memory row 0 is the picture's bottom row.
    bool bottomUp = true;
    int planeCount = 0;
    FramePlane planes[kMaxPlanes];
    size_t size = 0;  // bytes of a whole frame

    // The packed layout of a width x height frame: planes one after the
    // other, rows without padding except RGB24's 4-byte rows. Empty (size 0)
    // for a size the format cannot have (see FitsFormat).
    static FrameLayout Packed(PixelFormat format, int width, int height);
    // Whether the format's chroma subsampling allows the size: even widths
    // for NV12, I420 and YUY2, even heights for NV12 and I420.
    static bool FitsFormat(PixelFormat format, int width, int height);
    // Whether the format stores a luma plane (Y) rather than RGB.
    static bool IsYuv(PixelFormat format) { return format != PixelFormat::kBgr24 && format != PixelFormat::kBgr32; }
    // Bytes of one pixel of a packed RGB format, of one Y sample's step in YUY2, 1 otherwise.
    static int LumaStep(PixelFormat format);
    // Chroma subsampling as shifts: 1 where two pixels share a chroma sample.
    static int ChromaShiftX(PixelFormat format) { return IsYuv(format) ? 1 : 0; }
    static int ChromaShiftY(PixelFormat format) {
        return format == PixelFormat::kNv12 || format == PixelFormat::kI420 ? 1 : 0;
    }
};

// The fill colour (blue, green, red) in a format's components: blue, green,
// red, 255 for RGB32; Y, U, V (BT.601, limited range) for the YUV formats;
// unchanged for RGB24.
void FillComponents(PixelFormat format, const unsigned char bgr[3], unsigned char out[4]);

}  // namespace vstab
