// Smoothing of the camera path: the correction that moves the frame in the
// middle of the motion history to the centred moving average of the path.
#pragma once

#include <cstdint>

#include "motionestimate.h"
#include "motionhistory.h"

namespace vstab {

// The smoothing windows, smallest first; each has a row of path weights.
constexpr int kWindowLevels[8] = {4, 8, 12, 16, 24, 32, 64, 128};
constexpr int kMaxWindow = 128;

// The window level nearest to `window`, ties to the smaller one.
int SnapWindow(int window);
// Row of kMaxWindow weights for a window level: k + 1 for k < N/2, k - N for
// N/2 <= k < N, then zeros. Null for a value that is not a level.
const int* PathWeights(int window);

// The weighted sums of the records from `first` to the newest of `history`,
// weighted as the window of the frame `first` frames later: the path sums of
// the correction below (first 0) and of the corrections ahead that the
// automatic zoom plans for (no motion beyond the newest record).
struct PathSums {
    int32_t x = 0, y = 0;  // wrapping as the engine's 32-bit sums do
    double angle = 0.0;
};
PathSums WeightedPathSums(const MotionHistory& history, const int* weights, int first);

// The correction for the frame in the middle of `history` (N = history.Size()
// records) of a W x H frame: dx, dy in pixels and the angle in degrees. A
// translation of 0.6 * W (0.6 * H) or more is dropped to zero.
MotionEstimate ComputeCorrection(const MotionHistory& history, const int* weights, int width,
                                 int height);

}  // namespace vstab
