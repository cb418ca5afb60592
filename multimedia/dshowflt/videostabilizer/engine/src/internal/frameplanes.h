// A frame layout seen the way the engine's stages read it: the grey image
// the pyramids start from, and the images the renderer moves one by one.
// Both count rows bottom-up, as the engine's RGB24 frames do: a top-down
// plane is addressed from its last row with a negative pitch, so that the
// region of interest, the motion and the rendering mean the same on every
// format.
#pragma once

#include "enginerect.h"
#include "framelayout.h"
#include "pyramidkernels.h"

#include <cstddef>

namespace vstab {

// The arguments the pyramid functions take for a frame's grey image: `frame`
// and `stride` address row 0 (the bottom row) of the plane, `roi` the region
// within it, `greyRow` turns a row of its pixels into grey values.
struct GreyView {
    const unsigned char* frame;
    int stride;
    RECT roi;
    GreyRowFn greyRow;
};

// RGB24 is read with `rgb24Row` (the tier's B + G + 2R kernel) as it is. The
// YUV formats give 4 Y: the luma plane as it is, at the grey image's scale
// (0..1020, as B + G + 2R of a grey pixel), so the estimators' thresholds
// keep their meaning; RGB32 gives B + G + 2R.
GreyView GreyViewOf(const FrameLayout& layout, const unsigned char* frame, const RECT& roi, GreyRowFn rgb24Row);

// Grey rows of the other formats: 4 Y of 1-byte and 2-byte steps, and
// B + G + 2R of 4-byte pixels.
void LumaRow(const unsigned char* pixels, int count, int* out);
void LumaOfPairsRow(const unsigned char* pixels, int count, int* out);
void GreyOfBgr32Row(const unsigned char* pixels, int count, int* out);

// One image the renderer moves: `width` x `height` samples of `channels`
// bytes each (`gap` bytes apart), `step` bytes from one sample to the next,
// row y (bottom-up) at `origin + y * pitch` bytes from the frame's start.
// Its sample (i, j) lies on the luma pixel (i << shiftX, (j << shiftY) +
// sitingY): chroma sited as MPEG-2 and H.264 do by default (co-sited
// horizontally, between the two luma rows vertically in 4:2:0).
struct PlaneImage {
    ptrdiff_t origin = 0;
    ptrdiff_t pitch = 0;
    int width = 0, height = 0;
    int step = 1;
    int channels = 1;
    int gap = 1;
    int shiftX = 0, shiftY = 0;
    double sitingY = 0.0;
    unsigned char fill[4] = {0, 0, 0, 0};
};

constexpr int kMaxPlaneImages = 3;

// The images of a non-RGB24 layout with their fill values (the fill colour
// in the format's components, FillComponents); returns their count.
int PlaneImagesOf(const FrameLayout& layout, const unsigned char fill[4], PlaneImage out[kMaxPlaneImages]);

// The outline's margins (luma pixels; in each image the samples wholly
// inside them) filled with the fill components.
void FillPlaneMargins(const FrameLayout& layout, const unsigned char fill[4], unsigned char* frame, int marginX,
                      int marginY);
// The crop: the frame's inner rectangle, marginX and marginY in from each
// side, packed at the buffer's start in the packed layout of its size.
void PackPlanesCropped(const FrameLayout& layout, unsigned char* frame, int marginX, int marginY);

}  // namespace vstab
