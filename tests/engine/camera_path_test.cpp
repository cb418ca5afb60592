// Path smoothing: window levels, weights, the correction from the motion
// history, and the two containers that hold the history and the frames.
#include "engine_test_support.h"
#include "engineallocation.h"
#include "internal/camerapath.h"
#include "internal/framedelayline.h"
#include "internal/motionhistory.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

namespace enginetest {
namespace {

TEST(SnapWindow, NearestLevelTiesToTheSmaller) {
    const std::pair<int, int> cases[] = {
        {4, 4},     {8, 8},     {12, 12},   {16, 16},     {24, 24},     {32, 32},      {64, 64},
        {128, 128}, {3, 4},     {0, 4},     {-5, 4},      {INT_MIN, 4}, {5, 4},        {6, 4},
        {7, 8},     {10, 8},    {11, 12},   {14, 12},     {15, 16},     {20, 16},      {21, 24},
        {28, 24},   {29, 32},   {48, 32},   {49, 64},     {96, 64},     {97, 128},     {129, 128},
        {1000, 128}, {INT_MAX, 128}};
    for (auto [in, out] : cases) EXPECT_EQ(vstab::SnapWindow(in), out) << in;
}

TEST(PathWeights, RisingThenFallingRowsThatSumToZero) {
    for (int n : vstab::kWindowLevels) {
        SCOPED_TRACE(n);
        const int* w = vstab::PathWeights(n);
        ASSERT_NE(w, nullptr);
        int sum = 0;
        for (int k = 0; k < vstab::kMaxWindow; ++k) {
            const int expected = k < n / 2 ? k + 1 : (k < n ? k - n : 0);
            ASSERT_EQ(w[k], expected) << k;
            sum += w[k];
        }
        EXPECT_EQ(sum, 0);
    }
    const int* w4 = vstab::PathWeights(4);
    EXPECT_EQ(std::vector<int>(w4, w4 + 4), (std::vector<int>{1, 2, -2, -1}));
    for (int notALevel : {0, 5, 6, 100, 129, -4}) EXPECT_EQ(vstab::PathWeights(notALevel), nullptr) << notALevel;
}

// A history of N records, oldest first.
vstab::MotionHistory History(const std::vector<MotionEstimate>& records) {
    vstab::MotionHistory h;
    EXPECT_TRUE(h.Allocate(static_cast<int>(records.size())));
    for (const MotionEstimate& r : records) h.Append(r);
    return h;
}

std::vector<MotionEstimate> Dx(const std::vector<int>& dx) {
    std::vector<MotionEstimate> out;
    for (int v : dx) out.push_back(MotionEstimate{v, 0, 0.0});
    return out;
}

struct CorrectionCase {
    const char* name;
    std::vector<MotionEstimate> history;  // oldest first
    int width, height;
    int dx, dy;
    double angle;
};

class ComputeCorrection : public ::testing::TestWithParam<CorrectionCase> {};

TEST_P(ComputeCorrection, Table) {
    const CorrectionCase& c = GetParam();
    vstab::MotionHistory h = History(c.history);
    const MotionEstimate r = vstab::ComputeCorrection(h, vstab::PathWeights(h.Size()), c.width, c.height);
    EXPECT_EQ(r.dx, c.dx);
    EXPECT_EQ(r.dy, c.dy);
    EXPECT_EQ(r.angle, c.angle);
}

std::vector<MotionEstimate> Records(std::initializer_list<MotionEstimate> r) { return r; }

INSTANTIATE_TEST_SUITE_P(
    Table, ComputeCorrection,
    ::testing::Values(
        CorrectionCase{"spike_before_centre", Dx({0, 0, 8, 0}), 640, 480, 4, 0, -0.0},
        CorrectionCase{"steady_pan", Dx({2, 2, 2, 2}), 640, 480, 0, 0, -0.0},
        CorrectionCase{"truncates_toward_zero", Dx({0, 3, 0, 0}), 640, 480, -1, 0, -0.0},
        CorrectionCase{"newest_weight_one", Dx({0, 0, 0, 5}), 640, 480, 1, 0, -0.0},
        CorrectionCase{"oldest_weight_minus_one", Dx({-9, 0, 0, 0}), 640, 480, 2, 0, -0.0},
        CorrectionCase{"dy_and_angle", Records({{0, 0, 0.0}, {0, 0, 0.0}, {0, 6, 1.0}, {0, 0, 0.0}}), 640, 480,
                       0, 3, -0.5},
        CorrectionCase{"angle_sign_reversed", Records({{0, 0, 0.0}, {0, 0, -3.0}, {0, 0, 0.0}, {0, 0, 0.0}}),
                       640, 480, 0, 0, -1.5},
        // the limit is trunc(0.6 W) in single precision: 384 for 640, 288 for 480
        CorrectionCase{"dx_383_kept", Dx({0, 0, 0, 383 * 4}), 640, 480, 383, 0, -0.0},
        CorrectionCase{"dx_384_dropped", Dx({0, 0, 0, 384 * 4}), 640, 480, 0, 0, -0.0},
        CorrectionCase{"dx_minus_384_dropped", Dx({0, 0, 0, -384 * 4}), 640, 480, 0, 0, -0.0},
        CorrectionCase{"dy_287_kept", Records({{0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}, {0, 287 * 4, 0.0}}), 640,
                       480, 0, 287, -0.0},
        CorrectionCase{"dy_288_dropped_dx_kept",
                       Records({{0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}, {100, 288 * 4, 0.0}}), 640, 480, 25, 0,
                       -0.0},
        CorrectionCase{"limit_1920", Dx({0, 0, 0, 1151 * 4}), 1920, 1080, 1151, 0, -0.0},
        CorrectionCase{"limit_1920_reached", Dx({0, 0, 0, 1152 * 4}), 1920, 1080, 0, 0, -0.0},
        CorrectionCase{"limit_288_high", Records({{0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}, {0, 172 * 4, 0.0}}),
                       352, 288, 0, 0, -0.0},
        CorrectionCase{"limit_288_high_below",
                       Records({{0, 0, 0.0}, {0, 0, 0.0}, {0, 0, 0.0}, {0, 171 * 4, 0.0}}), 352, 288, 0, 171,
                       -0.0},
        // 0.6 * 7000003 = 4200001.8, which single precision rounds to 4200002:
        // the limit is 4200002, so 4200001 still passes
        CorrectionCase{"limit_in_single_precision", Dx({0, 0, 0, 4200001 * 4}), 7000003, 480, 4200001, 0, -0.0},
        // 32-bit sums wrap: 3 * INT_MAX is 2^31 - 3 modulo 2^32, and a quarter
        // of it stays under the limit of a 2^30 frame (without the wrap it
        // would be 1610612735, over the limit, and dropped).
        CorrectionCase{"sums_wrap", Dx({0, 0, INT_MAX, INT_MAX}), 1 << 30, 1 << 30, 536870911, 0, -0.0}),
    [](const ::testing::TestParamInfo<CorrectionCase>& i) { return std::string(i.param.name); });

TEST(ComputeCorrection, AllZeroHistoryGivesNegativeZeroAngle) {
    vstab::MotionHistory h;
    ASSERT_TRUE(h.Allocate(16));
    const MotionEstimate r = vstab::ComputeCorrection(h, vstab::PathWeights(16), 640, 480);
    EXPECT_EQ(r.dx, 0);
    EXPECT_EQ(r.dy, 0);
    EXPECT_EQ(r.angle, 0.0);
    EXPECT_TRUE(std::signbit(r.angle));
}

TEST(ComputeCorrection, MovesTheCentreFrameToTheMeanOfThePath) {
    // N = 8, a single jump of 16 pixels at every position of the history:
    // Sx = weight of that record * 16, the correction Sx / 8.
    const int weightOfRecord[8] = {-1, -2, -3, -4, 4, 3, 2, 1};  // oldest first
    for (int i = 0; i < 8; ++i) {
        std::vector<int> dx(8, 0);
        dx[i] = 16;
        vstab::MotionHistory h = History(Dx(dx));
        const MotionEstimate r = vstab::ComputeCorrection(h, vstab::PathWeights(8), 640, 480);
        EXPECT_EQ(r.dx, weightOfRecord[i] * 2) << "jump at record " << i;
    }
}

TEST(MotionHistory, RecyclesTheOldestRecord) {
    vstab::MotionHistory h;
    ASSERT_TRUE(h.Allocate(4));
    ASSERT_EQ(h.Size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.At(i).dx, 0);
        EXPECT_EQ(h.At(i).dy, 0);
        EXPECT_EQ(h.At(i).angle, 0.0);
    }
    for (int v = 1; v <= 6; ++v) h.Append(MotionEstimate{v, -v, v * 0.5});
    EXPECT_EQ(h.Size(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(h.At(i).dx, 3 + i);
        EXPECT_EQ(h.At(i).dy, -(3 + i));
        EXPECT_EQ(h.At(i).angle, (3 + i) * 0.5);
    }
    EXPECT_EQ(h.Newest().dx, 6);
    h.Zero();
    EXPECT_EQ(h.Size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h.At(i).dx, 0);
    h.Append(MotionEstimate{9, 9, 9.0});
    EXPECT_EQ(h.Newest().dx, 9);
    EXPECT_EQ(h.At(0).dx, 0);
}

TEST(FrameDelayLine, KeepsPrivateCopiesOldestFirst) {
    vstab::FrameDelayLine line;
    ASSERT_TRUE(line.Allocate(3, 5));
    EXPECT_EQ(line.Capacity(), 3);
    EXPECT_EQ(line.Count(), 0);
    unsigned char frame[5];
    for (int t = 1; t <= 5; ++t) {
        std::memset(frame, t, sizeof frame);
        line.Push(frame);
        std::memset(frame, 0xEE, sizeof frame);  // the caller's buffer is not kept
        EXPECT_EQ(line.Count(), std::min(t, 3));
        EXPECT_EQ(line.IsFull(), t >= 3);
        EXPECT_EQ(line.Newest()[0], t);
        EXPECT_EQ(line.Newest()[4], t);
        EXPECT_EQ(line.Oldest()[0], std::max(1, t - 2));
    }
    line.Clear();
    EXPECT_EQ(line.Count(), 0);
    EXPECT_EQ(line.Capacity(), 3);
    std::memset(frame, 42, sizeof frame);
    line.Push(frame);
    EXPECT_EQ(line.Oldest()[0], 42);
    EXPECT_EQ(line.Newest()[0], 42);
}

// A line configured again with the same capacity and frame size takes over
// the buffers of the one before (which is left empty) and starts empty; with
// another size it allocates its own and leaves the one before alone.
TEST(FrameDelayLine, TakesOverTheBlockOfALineOfTheSameSize) {
    vstab::FrameDelayLine previous;
    ASSERT_TRUE(previous.Allocate(3, 5));
    unsigned char frame[5] = {7, 7, 7, 7, 7};
    for (int t = 0; t < 4; ++t) previous.Push(frame);  // wrapped once
    std::vector<const unsigned char*> buffers;
    for (int t = 0; t < 3; ++t) {
        previous.Push(frame);
        buffers.push_back(previous.Newest());
    }

    vstab::FrameDelayLine other;
    ASSERT_TRUE(other.Allocate(4, 5, previous));
    EXPECT_EQ(previous.Capacity(), 3) << "a line of another size is left alone";

    vstab::FrameDelayLine line;
    ASSERT_TRUE(line.Allocate(3, 5, previous));
    EXPECT_EQ(previous.Capacity(), 0);
    EXPECT_EQ(previous.Count(), 0);
    EXPECT_EQ(line.Capacity(), 3);
    EXPECT_EQ(line.Count(), 0);
    for (int t = 1; t <= 3; ++t) {
        std::memset(frame, t, sizeof frame);
        line.Push(frame);
        EXPECT_NE(std::find(buffers.begin(), buffers.end(), line.Newest()), buffers.end()) << t;
        EXPECT_EQ(line.Oldest()[0], 1);
        EXPECT_EQ(line.Newest()[4], t);
    }
}

// Taking over a block asks the allocation gate as a new one would, so that
// a refused allocation fails Initialize whatever the engine held before.
TEST(FrameDelayLine, ATakenOverBlockIsRefusedLikeANewOne) {
    vstab::FrameDelayLine previous;
    ASSERT_TRUE(previous.Allocate(3, 5));
    const vstab::AllocationGate before = vstab::SetAllocationGate([](size_t) { return false; });
    vstab::FrameDelayLine line;
    const bool taken = line.Allocate(3, 5, previous);
    vstab::SetAllocationGate(before);
    EXPECT_FALSE(taken);
    EXPECT_EQ(line.Capacity(), 0);
}

}  // namespace
}  // namespace enginetest
