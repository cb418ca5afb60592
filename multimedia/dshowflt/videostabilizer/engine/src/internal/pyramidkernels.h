// Pixel kernels that build the grey-level pyramid of the region of interest.
#pragma once

#include "enginerect.h"
#include "matrix.h"
#include "simd.h"

#include <cstddef>

namespace vstab {

// Size of the level above a level of n pixels: (n - 3) / 2 - 4.
constexpr int ReducedSize(int n) { return (n - 3) / 2 - 4; }

// Row kernels of the functions below. A grey row: `count` pixels of 3 bytes into
// `count` ints. A reduced row: `count` outputs, output c centred on
// centre[2c], rows w apart.
using GreyRowFn = void (*)(const unsigned char* pixels, int count, int* out);
using ReduceRowFn = void (*)(const int* centre, ptrdiff_t w, int count, int* out);

// Writes the grey value blue + green + 2 * red (0..1020) of every pixel of
// `roi` into `out`, packed, roiW ints per row. `roi` is in picture
// coordinates (row 0 at the top) while the frame is bottom-up, so row 0 of
// `out` is the memory row frameHeight - roi.bottom.
void ExtractGrey(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* out,
                 GreyRowFn greyRow);

// Smooths the w x h image `in` with the 5x5 binomial-like kernel (weights sum
// to 1024) and keeps every second pixel, starting at (6, 6). `out` receives
// ReducedSize(w) x ReducedSize(h) ints. Needs w, h >= 13.
void ReduceLevel(const int* in, int w, int h, int* out, ReduceRowFn reduceRow);

// Rows first .. end - 1 of ReduceLevel's output.
void ReduceLevelRows(const int* in, int w, int* out, ReduceRowFn reduceRow, int first, int end);

// ExtractGrey, then ReduceLevel of its result into `reduced`, interleaved
// so that the grey rows are reduced while still in the cache.
void ExtractGreyAndReduce(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* grey,
                          int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow);

// One band of ExtractGreyAndReduce: grey rows first .. end - 1, and the
// reduced rows that read grey rows of this band only. The reduced rows that
// read rows on both sides of a band's first row come from ReduceAcross once
// both bands are done.
void ExtractGreyAndReduceRows(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* grey,
                              int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow, int first, int end);
// The reduced rows of the w x h grey image that read grey rows both above
// and at or below row `boundary`.
void ReduceAcross(const int* grey, int w, int h, int* reduced, ReduceRowFn reduceRow, int boundary);

// Rows of the band that ReduceGreyThroughBandRows passes the grey rows through.
constexpr int kGreyBandRows = 16;

// The reduced rows first .. end - 1 of ReduceLevel of the grey image of
// `roi`, without storing the grey image: its rows pass through `band`,
// kGreyBandRows rows of roiW ints. Each range needs a band of its own, and
// computes the grey rows it reads itself.
void ReduceGreyThroughBandRows(const unsigned char* frame, int frameHeight, int stride, const RECT& roi, int* band,
                               int* reduced, GreyRowFn greyRow, ReduceRowFn reduceRow, int first, int end);

void GreyRowScalar(const unsigned char* pixels, int count, int* out);
void ReduceRowScalar(const int* centre, ptrdiff_t w, int count, int* out);

// Every variant this build has, the scalar reference first.
std::span<const KernelVariant<GreyRowFn>> GreyRowVariants();
std::span<const KernelVariant<ReduceRowFn>> ReduceRowVariants();

// Moves the central (w/2) x (h/2) part of the w x h image to its start and
// shrinks the image's column and row counts to that size.
void CentreCut(Matrix<int>& image, int w, int h);

}  // namespace vstab
