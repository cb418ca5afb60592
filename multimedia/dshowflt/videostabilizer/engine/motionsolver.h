// Iterative least-squares alignment of two images of one pyramid level.
#pragma once

#include "rotationkernels.h"

#include <cstdint>

namespace vstab {

// Limit applied to every translation update before its step is taken, so that
// a nearly singular system cannot push the displacement out of int range.
constexpr double kMaxTranslationUpdate = 1048576.0;  // 2^20
constexpr int kMaxIterations = 30;

// mask2[i] = 0 where the pixel displaced by (dx, dy), and its neighbourhood,
// stays inside the w x h image and mask is not -1 at the test position; -1
// elsewhere. `mask` is only read.
void BuildMask(const int* mask, int* mask2, int dx, int dy, int w, int h);

// Inverse of the symmetric matrix (a, b, b, d), row-major; rows that are zero
// stay zero, and a singular matrix gives all zeros.
void Invert2x2(const int64_t sums[4], double out[4]);

// Inverse of the symmetric matrix given as (Stt, Stx, Sty, Sxx, Sxy, Syy),
// row-major 3x3, computed on the non-zero rows only; sums above 2^31 are
// scaled down by 1024 first and the result scaled back.
void Invert3x3(const int64_t sums[6], double out[9]);

// Work areas of w * h ints each, and the rotation tables.
struct EstimationWork {
    int* mask;
    int* mask2;
    int* rotated;
    int* derivative;
    RotationTables tables;
};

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
