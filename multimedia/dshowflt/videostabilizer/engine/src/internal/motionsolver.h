// Iterative least-squares alignment of two images of one pyramid level.
#pragma once

#include "normalsums.h"
#include "kerneltable.h"
#include "workerpool.h"

#include <cstdint>

namespace vstab {

// Limit applied to every translation update before its step is taken, so that
// a nearly singular system cannot push the displacement out of int range.
constexpr double kMaxTranslationUpdate = 1048576.0;  // 2^20
constexpr int kMaxIterations = 30;

// Inverse of the symmetric matrix (a, b, b, d), row-major; rows that are zero
// stay zero, and a singular matrix gives all zeros.
void Invert2x2(const int64_t sums[4], double out[4]);

// Inverse of the symmetric matrix given as (Stt, Stx, Sty, Sxx, Sxy, Syy),
// row-major 3x3, computed on the non-zero rows only; sums above 2^31 are
// scaled down by 1024 first and the result scaled back.
void Invert3x3(const int64_t sums[6], double out[9]);

// Pixels [left, right) x [top, bottom) of a level; empty when all are 0.
struct SumRegion {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Where BuildMask of a mask without -1 entries leaves pixels in, within the
// rows that the sums visit.
SumRegion RegionOfSums(int dx, int dy, int w, int h);

// The sums of the translation model (mask cleared), over RegionOfSums only.
NormalSums AccumulateTranslation(const int* previous, const int* image, int dx, int dy, int w, int h,
                                 TranslationRowFn row);

// The sums of the rotation model over the pixels that the mask of the
// displaced level leaves in: a pixel is left out where `mask` (what the
// rotation kernels marked) is -1 one pixel beyond its displaced position on
// each axis, in the direction of the displacement, or where that position
// leaves RegionOfSums.
NormalSums AccumulateRotation(const int* previous, const int* image, const int* derivative, const int* mask, int dx,
                              int dy, int w, int h, RotationRowFn row);

// Rows of the rotation model's work areas: one band of the rotation sums
// (8 rows) and the rows above and below it that they read.
constexpr int kRotationBandRows = 10;

// Work areas of scratchBands bands of kRotationBandRows * w ints each (the
// rotation model only), the kernels, and the threads that share the sums
// (none: the caller's thread alone).
struct EstimationWork {
    int* mask;
    int* rotated;
    int* derivative;
    const KernelTable* kernels;
    WorkerPool* pool = nullptr;
    int scratchBands = 1;
};

// The rotation sums at `angle` the way rotating and differentiating the
// whole image, then AccumulateRotation, give them, computing only the rows
// that the sums read, a band at a time, in the work areas; with a pool, the
// rows are split across its threads, each with its own band of the work
// areas, and the integer sums of the bands added up.
NormalSums RotateAndAccumulate(const int* previous, const int* current, double angle, int dx, int dy, int w, int h,
                               const EstimationWork& work);

// The correlation sums over the pixels that the translation model's normal
// sums visit at (dx, dy).
CorrelationSums CorrelateTranslation(const int* previous, const int* current, int dx, int dy, int w, int h,
                                     const EstimationWork& work);

// The same for the rotation model at `angle`, paired with the rotated
// current image, over a sample of the rows: of the pixels that its normal
// sums visit, those of the first kRotationBandRows - 2 rows of every
// kRotationCorrelationPeriod rows from the region's top, since every row
// costs a rotation of the kernels.
constexpr int kRotationCorrelationPeriod = 8 * (kRotationBandRows - 2);
CorrelationSums CorrelateRotation(const int* previous, const int* current, double angle, int dx, int dy, int w, int h,
                                  const EstimationWork& work);

// Whether the paired pixels show one picture: their correlation coefficient
// is above kMinPictureCorrelation. It is blind to brightness and contrast,
// and undefined (false here) where either side is uniform or no pixel is
// paired. Frames without a picture in common (a uniform frame, a cut, a
// fade whose brightness change the fit took for motion) correlate at 0.18
// or less at the displacement the fit finds in the engine's test clips; a
// displacement that matches the picture gives 0.77 or more there, grainy,
// turning and panning clips included. Double arithmetic in a fixed order.
constexpr double kMinPictureCorrelation = 0.25;
bool SharesPicture(const CorrelationSums& sums);

struct LevelMotion {
    int dx = 0;
    int dy = 0;
    double angle = 0.0;
};

// Refines `start` so that previous(x, y) ~ current(x + dx, y + dy), at pyramid
// level `level` (0 = full resolution). The result of a level above 0 is
// doubled, ready to start the level below. The angle is left at 0.0.
LevelMotion EstimateTranslation(const int* previous, const int* current, int w, int h, int level,
                                LevelMotion start, const EstimationWork& work);

// The same with rotation about the level's centre as a third unknown.
LevelMotion EstimateTranslationRotation(const int* previous, const int* current, int w, int h,
                                        int level, LevelMotion start, const EstimationWork& work);

}  // namespace vstab
