/*
 * Averages a history of motion records into a shift and an angle that smooth the camera path.
 * ComputeCorrection divides weighted sums of the records by their count, with weights from
 * PathWeights. That returns null except for an exact level, so an arbitrary window goes through
 * SnapWindow first.
 */
#include "camerapath.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace vstab {
namespace {

constexpr int kLevelCount = 8;

// A window of 4 gives 1, 2, -2, -1, followed by 124 zeros.
constexpr std::array<int, kMaxWindow> WeightRow(int window) {
    std::array<int, kMaxWindow> row{};
    for (int k = 0; k < window; ++k) row[k] = k < window / 2 ? k + 1 : k - window;
    return row;
}

// In the order of kWindowLevels, because PathWeights uses one index for both.
constexpr std::array<std::array<int, kMaxWindow>, kLevelCount> kWeights = {
    WeightRow(4), WeightRow(8), WeightRow(12), WeightRow(16),
    WeightRow(24), WeightRow(32), WeightRow(64), WeightRow(128),
};

// The sums are 32-bit and wrap around instead of overflowing.
inline int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t WrapMul(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

// A correction of 0.6 times the frame dimension or more is dropped, not cut.
int DropIfTooLarge(int value, int dimension) {
    // Cut to a whole number: a dimension of 101 gives 60, so 60 is dropped and 59 kept.
    const int limit = static_cast<int>(static_cast<float>(dimension) * 0.6f);
    return std::abs(value) >= limit ? 0 : value;
}

}  // namespace

int SnapWindow(int window) {
    int best = kWindowLevels[0];
    for (int level : kWindowLevels) {
        // Strictly nearer only, so a tie keeps the smaller level.
        if (std::llabs(static_cast<long long>(window) - level) < std::llabs(static_cast<long long>(window) - best))
            best = level;
    }
    return best;
}

const int* PathWeights(int window) {
    for (int i = 0; i < kLevelCount; ++i) {
        if (kWindowLevels[i] == window) return kWeights[i].data();
    }
    return nullptr;
}

PathSums WeightedPathSums(const MotionHistory& history, const int* weights, int first) {
    const int n = history.Size();
    PathSums sums;
    for (int i = first; i < n; ++i) {
        const MotionEstimate& record = history.At(i);
        // The newest record gets weights[first]. With n = 4 and first = 1 the records get -1, -2
        // and 2, and weights[0] goes unused.
        const int weight = weights[n - 1 - (i - first)];
        sums.angle = sums.angle + static_cast<double>(weight) * record.angle;
        sums.x = WrapAdd(sums.x, WrapMul(weight, record.dx));
        sums.y = WrapAdd(sums.y, WrapMul(weight, record.dy));
    }
    return sums;
}

MotionEstimate ComputeCorrection(const MotionHistory& history, const int* weights, int width, int height) {
    const int n = history.Size();
    const PathSums sums = WeightedPathSums(history, weights, 0);
    MotionEstimate correction;
    // Needs at least one record. Only the angle changes sign; the translations are cut towards
    // zero, so a sum of -7 over 4 records gives -1.
    correction.angle = -(sums.angle / n);
    correction.dx = static_cast<int>(std::trunc(static_cast<double>(sums.x) / n));
    correction.dy = static_cast<int>(std::trunc(static_cast<double>(sums.y) / n));
    correction.dy = DropIfTooLarge(correction.dy, height);
    correction.dx = DropIfTooLarge(correction.dx, width);
    return correction;
}

}  // namespace vstab
