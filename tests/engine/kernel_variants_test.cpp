// Every fast kernel variant against its scalar reference, bit for bit: on
// random inputs and on the worst cases of the value range, at odd sizes and
// unaligned starts, with guard entries around every output that must stay
// untouched. Every variant this CPU runs (scalar, SSE2, AVX2) is checked;
// the others are skipped.
#include "engine_test_support.h"
#include "internal/bicubickernels.h"
#include "internal/kerneltable.h"
#include "internal/motionsolver.h"
#include "internal/normalsums.h"
#include "internal/pyramidkernels.h"
#include "internal/rotationkernels.h"
#include "internal/rowbands.h"
#include "internal/searchkernels.h"
#include "internal/simd.h"
#include "internal/warpkernels.h"
#include "reference_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using vstab::KernelTier;
using vstab::kMaxGrey;
using vstab::NormalSums;

bool Runs(KernelTier tier) { return tier <= vstab::BestKernelTier(); }

// The kernel tables of every tier this CPU runs, scalar first.
std::vector<vstab::KernelTable> TablesOfThisCpu() {
    std::vector<vstab::KernelTable> tables;
    for (KernelTier t : {KernelTier::kScalar, KernelTier::kSse2, KernelTier::kAvx2})
        if (Runs(t)) tables.push_back(vstab::KernelTableFor(t));
    return tables;
}

void ExpectSameSums(const NormalSums& a, const NormalSums& b, const std::string& where) {
    EXPECT_EQ(a.tt, b.tt) << where;
    EXPECT_EQ(a.tx, b.tx) << where;
    EXPECT_EQ(a.ty, b.ty) << where;
    EXPECT_EQ(a.xx, b.xx) << where;
    EXPECT_EQ(a.xy, b.xy) << where;
    EXPECT_EQ(a.yy, b.yy) << where;
    EXPECT_EQ(a.bt, b.bt) << where;
    EXPECT_EQ(a.bx, b.bx) << where;
    EXPECT_EQ(a.by, b.by) << where;
}

// How the values of an input are drawn.
enum class Values {
    kRandom,    // uniform over the whole range
    kExtremes,  // only the two ends of the range
    kSteepest,  // 0, 0, max, max repeating: every central difference is +-max
};

const char* ValuesName(Values kind) {
    switch (kind) {
        case Values::kRandom:
            return "random";
        case Values::kExtremes:
            return "extremes";
        case Values::kSteepest:
            return "steepest";
    }
    return "unknown";
}

std::vector<int> MakeValues(size_t n, Values kind, int low, int high, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(low, high);
    std::vector<int> v(n);
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
            case Values::kRandom: v[i] = any(rng); break;
            case Values::kExtremes: v[i] = rng() & 1 ? high : low; break;
            case Values::kSteepest: v[i] = (i / 2) % 2 ? high : low; break;
        }
    }
    return v;
}

// --- normal-equation sums, a row at a time ---------------------------------

struct RowCase {
    int count;
    int offset;  // first pixel's index within its row: the alignment
    Values values;
};

// Three rows of `w` pixels; the pixels summed are those of the middle row
// from `offset` on, so that every neighbour read lies inside the buffer.
struct RowInputs {
    int w;
    std::vector<int> previous, image, derivative, test;

    RowInputs(const RowCase& c, uint32_t seed) : w(c.count + c.offset + 1) {
        const size_t n = 3 * static_cast<size_t>(w);
        previous = MakeValues(n, c.values, 0, kMaxGrey, seed);
        image = MakeValues(n, c.values, 0, kMaxGrey, seed + 1);
        derivative = MakeValues(n, c.values, -kMaxGrey, kMaxGrey, seed + 2);
        test = MakeValues(n, Values::kExtremes, -1, 0, seed + 3);
    }
    size_t First(const RowCase& c) const { return static_cast<size_t>(w) + c.offset; }
};

class NormalSumRows : public testing::TestWithParam<RowCase> {};

TEST_P(NormalSumRows, TranslationVariantsEqualTheReference) {
    const RowCase c = GetParam();
    const RowInputs in(c, 11);
    const size_t first = in.First(c);
    NormalSums expected;
    vstab::TranslationRowScalar(&in.previous[first], &in.image[first], in.w, c.count, expected);
    for (const auto& v : vstab::TranslationRowVariants()) {
        if (!Runs(v.tier)) continue;
        NormalSums actual;
        v.fn(&in.previous[first], &in.image[first], in.w, c.count, actual);
        ExpectSameSums(actual, expected, v.name);
    }
}

TEST_P(NormalSumRows, RotationVariantsEqualTheReference) {
    const RowCase c = GetParam();
    const RowInputs in(c, 23);
    const size_t first = in.First(c);
    NormalSums expected;
    vstab::RotationRowScalar(&in.previous[first], &in.image[first], &in.derivative[first], &in.test[first], in.w,
                             c.count, expected);
    for (const auto& v : vstab::RotationRowVariants()) {
        if (!Runs(v.tier)) continue;
        NormalSums actual;
        v.fn(&in.previous[first], &in.image[first], &in.derivative[first], &in.test[first], in.w, c.count, actual);
        ExpectSameSums(actual, expected, v.name);
    }
}

TEST_P(NormalSumRows, CorrelationVariantsEqualTheReference) {
    const RowCase c = GetParam();
    const RowInputs in(c, 37);
    const size_t first = in.First(c);
    vstab::CorrelationSums expected;
    vstab::CorrelationRowScalar(&in.previous[first], &in.image[first], c.count, expected);
    for (const auto& v : vstab::CorrelationRowVariants()) {
        if (!Runs(v.tier)) continue;
        vstab::CorrelationSums actual;
        v.fn(&in.previous[first], &in.image[first], c.count, actual);
        EXPECT_EQ(actual.count, expected.count) << v.name;
        EXPECT_EQ(actual.p, expected.p) << v.name;
        EXPECT_EQ(actual.c, expected.c) << v.name;
        EXPECT_EQ(actual.pp, expected.pp) << v.name;
        EXPECT_EQ(actual.cc, expected.cc) << v.name;
        EXPECT_EQ(actual.pc, expected.pc) << v.name;
    }
}

// Rows longer than one fold of the 32-bit lanes, at the steepest values,
// are the overflow worst case.
INSTANTIATE_TEST_SUITE_P(Table, NormalSumRows,
                         testing::Values(RowCase{0, 0, Values::kRandom}, RowCase{1, 3, Values::kRandom},
                                         RowCase{7, 1, Values::kRandom}, RowCase{15, 2, Values::kExtremes},
                                         RowCase{17, 5, Values::kRandom}, RowCase{33, 7, Values::kSteepest},
                                         RowCase{957, 1, Values::kRandom}, RowCase{1921, 3, Values::kExtremes},
                                         RowCase{40001, 1, Values::kSteepest}, RowCase{40003, 6, Values::kExtremes}),
                         [](const testing::TestParamInfo<RowCase>& i) {
                             return enginetest::CaseName(enginetest::Field("n", i.param.count),
                                                         enginetest::Field("at", i.param.offset),
                                                         ValuesName(i.param.values));
                         });

// --- the region the sums run over ------------------------------------------

struct Displacement {
    int w, h, dx, dy;
};

class SumRegionOf : public testing::TestWithParam<Displacement> {};

// The rectangle and the mask-free rotation sums against BuildMask and the
// masked sums of every pixel.
TEST_P(SumRegionOf, TranslationSumsEqualTheMaskedSums) {
    const Displacement d = GetParam();
    const size_t n = static_cast<size_t>(d.w) * d.h;
    const std::vector<int> previous = MakeValues(n, Values::kRandom, 0, kMaxGrey, 5);
    const std::vector<int> image = MakeValues(n, Values::kRandom, 0, kMaxGrey, 6);
    std::vector<int> mask(n, 0), mask2(n, 7);
    reference::BuildMask(mask.data(), mask2.data(), d.dx, d.dy, d.w, d.h);
    const NormalSums expected =
        reference::AccumulateMasked(previous.data(), image.data(), nullptr, mask2.data(), d.dx, d.dy, d.w, d.h);
    for (const auto& v : vstab::TranslationRowVariants()) {
        if (!Runs(v.tier)) continue;
        const NormalSums actual =
            vstab::AccumulateTranslation(previous.data(), image.data(), d.dx, d.dy, d.w, d.h, v.fn);
        ExpectSameSums(actual, expected, v.name);
    }
}

TEST_P(SumRegionOf, RotationSumsEqualTheMaskedSums) {
    const Displacement d = GetParam();
    const size_t n = static_cast<size_t>(d.w) * d.h;
    const std::vector<int> previous = MakeValues(n, Values::kRandom, 0, kMaxGrey, 8);
    const std::vector<int> image = MakeValues(n, Values::kRandom, 0, kMaxGrey, 9);
    const std::vector<int> derivative = MakeValues(n, Values::kRandom, -kMaxGrey, kMaxGrey, 10);
    const std::vector<int> mask = MakeValues(n, Values::kExtremes, -1, 0, 12);
    std::vector<int> mask2(n, 7);
    reference::BuildMask(mask.data(), mask2.data(), d.dx, d.dy, d.w, d.h);
    const NormalSums expected = reference::AccumulateMasked(previous.data(), image.data(), derivative.data(),
                                                        mask2.data(), d.dx, d.dy, d.w, d.h);
    for (const auto& v : vstab::RotationRowVariants()) {
        if (!Runs(v.tier)) continue;
        const NormalSums actual = vstab::AccumulateRotation(previous.data(), image.data(), derivative.data(),
                                                            mask.data(), d.dx, d.dy, d.w, d.h, v.fn);
        ExpectSameSums(actual, expected, v.name);
    }
}

// Rotating a band at a time, only the rows the sums read, against the
// plain way: clearing, both kernels on the whole level, BuildMask and the
// masked sums.
TEST_P(SumRegionOf, BandedRotationSumsEqualThePlainWay) {
    const Displacement d = GetParam();
    const size_t n = static_cast<size_t>(d.w) * d.h;
    const std::vector<int> previous = MakeValues(n, Values::kRandom, 0, kMaxGrey, 13);
    const std::vector<int> current = MakeValues(n, Values::kRandom, 0, kMaxGrey, 14);
    const size_t tableSize = static_cast<size_t>(std::max(d.w, d.h)) + 1;
    std::vector<int64_t> tc(tableSize), ts(tableSize), tc2(tableSize), ts2(tableSize);
    const reference::RotationTables tables = {tc.data(), ts.data(), tc2.data(), ts2.data()};
    std::vector<int> mask(n, 5), mask2(n, 7), rotated(n, 3), derivative(n, 4);
    for (const double angle : {0.0, 0.8, -2.5}) {
        reference::RotateAndDifferentiateReference(current.data(), rotated.data(), derivative.data(), mask.data(),
                                                   d.w, d.h, angle, tables);
        std::fill(mask2.begin(), mask2.end(), 0);
        reference::BuildMask(mask.data(), mask2.data(), d.dx, d.dy, d.w, d.h);
        const NormalSums expected = reference::AccumulateMasked(previous.data(), rotated.data(), derivative.data(),
                                                                mask2.data(), d.dx, d.dy, d.w, d.h);
        for (const vstab::KernelTable& kernels : TablesOfThisCpu()) {
            std::fill(mask.begin(), mask.end(), 5);
            const vstab::EstimationWork work = {mask.data(), rotated.data(), derivative.data(), &kernels};
            const NormalSums actual =
                vstab::RotateAndAccumulate(previous.data(), current.data(), angle, d.dx, d.dy, d.w, d.h, work);
            ExpectSameSums(actual, expected,
                           std::to_string(angle) + " " + vstab::KernelTierName(kernels.tier));
        }
    }
}

// Every sign combination, zero, displacements that leave almost nothing and
// ones that leave nothing at all.
INSTANTIATE_TEST_SUITE_P(Table, SumRegionOf,
                         testing::Values(Displacement{37, 29, 0, 0}, Displacement{37, 29, 3, 2},
                                         Displacement{37, 29, -3, 2}, Displacement{37, 29, 3, -2},
                                         Displacement{37, 29, -5, -4}, Displacement{37, 29, 1, -1},
                                         Displacement{37, 29, -1, 1}, Displacement{37, 29, 33, 0},
                                         Displacement{37, 29, -34, 0}, Displacement{37, 29, 0, 26},
                                         Displacement{37, 29, 40, 40}, Displacement{37, 29, -1000000, 7},
                                         Displacement{13, 13, 2, 2}, Displacement{101, 57, -17, 9}),
                         [](const testing::TestParamInfo<Displacement>& i) {
                             const Displacement& d = i.param;
                             return enginetest::CaseName(enginetest::Field("w", d.w), enginetest::Field("h", d.h),
                                                         enginetest::Field("dx", d.dx), enginetest::Field("dy", d.dy));
                         });

// --- the rotation kernels, fused ----------------------------------------------

// An int array with guard entries on both sides.
class GuardedInts {
public:
    static constexpr size_t kGuard = 16;
    static constexpr int kGuardValue = 0x5EEDBEEF;

    GuardedInts(size_t n, int fill) : m_n(n), m_v(n + 2 * kGuard, fill) {
        for (size_t i = 0; i < kGuard; ++i) m_v[i] = m_v[kGuard + n + i] = kGuardValue;
    }
    int* data() { return m_v.data() + kGuard; }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (m_v[i] != kGuardValue || m_v[kGuard + m_n + i] != kGuardValue) return false;
        return true;
    }
    bool operator==(const GuardedInts& other) const { return m_v == other.m_v; }

private:
    size_t m_n;
    std::vector<int> m_v;
};

struct TurnCase {
    int w, h;
    double angle;
    Values values;
};

class FusedRotation : public testing::TestWithParam<TurnCase> {};

// The fused kernels write every entry, so their arrays start out dirty; the
// reference clears its own.
TEST_P(FusedRotation, EveryVariantEqualsClearingAndBothKernels) {
    const TurnCase c = GetParam();
    const size_t n = static_cast<size_t>(c.w) * c.h;
    const std::vector<int> in = MakeValues(n, c.values, 0, kMaxGrey, 31);
    const size_t tableSize = static_cast<size_t>(std::max(c.w, c.h)) + 1;
    std::vector<int64_t> tc(tableSize), ts(tableSize), tc2(tableSize), ts2(tableSize);
    const reference::RotationTables tables{tc.data(), ts.data(), tc2.data(), ts2.data()};
    GuardedInts rotated(n, 77), derivative(n, 77), mask(n, 77);
    reference::RotateAndDifferentiateReference(in.data(), rotated.data(), derivative.data(), mask.data(), c.w, c.h,
                                           c.angle, tables);
    for (const auto& v : vstab::RotateAndDifferentiateVariants()) {
        if (!Runs(v.tier)) continue;
        GuardedInts fastRotated(n, -5), fastDerivative(n, 9), fastMask(n, 3);
        v.fn(in.data(), fastRotated.data(), fastDerivative.data(), fastMask.data(), c.w, c.h, c.angle, 0, c.h);
        EXPECT_TRUE(fastRotated == rotated) << v.name;
        EXPECT_TRUE(fastDerivative == derivative) << v.name;
        EXPECT_TRUE(fastMask == mask) << v.name;
        EXPECT_TRUE(fastRotated.GuardsIntact() && fastDerivative.GuardsIntact() && fastMask.GuardsIntact())
            << v.name;
    }
}

// A range of rows: those rows as in the whole run, every other entry as it was.
TEST_P(FusedRotation, EveryVariantWritesOnlyItsRows) {
    const TurnCase c = GetParam();
    const size_t n = static_cast<size_t>(c.w) * c.h;
    const std::vector<int> in = MakeValues(n, c.values, 0, kMaxGrey, 37);
    const int first = c.h / 3, end = std::max(first, 2 * c.h / 3 + 1);
    const size_t from = static_cast<size_t>(first) * c.w, to = static_cast<size_t>(end) * c.w;
    for (const auto& v : vstab::RotateAndDifferentiateVariants()) {
        if (!Runs(v.tier)) continue;
        GuardedInts wholeRotated(n, 1), wholeDerivative(n, 2), wholeMask(n, 3);
        v.fn(in.data(), wholeRotated.data(), wholeDerivative.data(), wholeMask.data(), c.w, c.h, c.angle, 0, c.h);
        // The rows go to the arrays from row `first` on.
        GuardedInts rotated(n, 1), derivative(n, 2), mask(n, 3);
        v.fn(in.data(), rotated.data() + from, derivative.data() + from, mask.data() + from, c.w, c.h, c.angle, first,
             end);
        for (size_t i = 0; i < n; ++i) {
            const bool inside = i >= from && i < to;
            ASSERT_EQ(rotated.data()[i], inside ? wholeRotated.data()[i] : 1) << v.name << " at " << i;
            ASSERT_EQ(derivative.data()[i], inside ? wholeDerivative.data()[i] : 2) << v.name << " at " << i;
            ASSERT_EQ(mask.data()[i], inside ? wholeMask.data()[i] : 3) << v.name << " at " << i;
        }
        EXPECT_TRUE(rotated.GuardsIntact() && derivative.GuardsIntact() && mask.GuardsIntact()) << v.name;
    }
}

// Both precisions (the 400-pixel threshold in either dimension), odd sizes
// on both sides of the 8-pixel groups, the angles where whole rows or
// columns fall outside, a row or a column alone.
INSTANTIATE_TEST_SUITE_P(
    Table, FusedRotation,
    testing::Values(TurnCase{37, 29, 0.0, Values::kRandom}, TurnCase{37, 29, 0.35, Values::kRandom},
                    TurnCase{37, 29, -2.7, Values::kExtremes}, TurnCase{7, 9, 1.5, Values::kRandom},
                    TurnCase{4, 3, 0.0, Values::kExtremes}, TurnCase{5, 6, 0.3, Values::kRandom},
                    TurnCase{6, 11, -0.7, Values::kSteepest}, TurnCase{13, 7, 2.0, Values::kExtremes},
                    TurnCase{8, 8, -0.4, Values::kSteepest}, TurnCase{9, 2, 0.0, Values::kRandom},
                    TurnCase{17, 1, 0.2, Values::kRandom}, TurnCase{1, 17, 0.2, Values::kRandom},
                    TurnCase{81, 83, 45.0, Values::kRandom}, TurnCase{81, 83, -45.0, Values::kExtremes},
                    TurnCase{81, 83, 90.0, Values::kExtremes}, TurnCase{64, 17, -179.5, Values::kRandom},
                    TurnCase{71, 40, 1234.5, Values::kRandom}, TurnCase{399, 399, 1.25, Values::kRandom},
                    TurnCase{399, 397, 45.0, Values::kExtremes}, TurnCase{401, 13, -0.8, Values::kRandom},
                    TurnCase{400, 23, 0.0, Values::kRandom}, TurnCase{13, 450, 3.3, Values::kExtremes},
                    TurnCase{411, 405, -45.0, Values::kRandom}, TurnCase{403, 31, 90.0, Values::kSteepest},
                    TurnCase{957, 535, -0.21, Values::kRandom}, TurnCase{1023, 401, -4000.25, Values::kExtremes}),
    [](const testing::TestParamInfo<TurnCase>& i) {
        const TurnCase& c = i.param;
        return enginetest::CaseName(enginetest::Field("w", c.w), enginetest::Field("h", c.h),
                                    enginetest::Field("angle", c.angle), ValuesName(c.values));
    });

// --- the renderer's warp rows --------------------------------------------------

struct WarpCase {
    int w, h;       // source frame
    int precision;  // 15 or 31
    double angle;   // degrees
    int zoom;       // the renderer's factor, 32 for none
    int shiftX, shiftY;  // translation in pixels
    Values values;
};

// The source positions of output row `row` as the renderer computes them:
// the rotation about the frame's centre, scaled and moved.
vstab::WarpWalk WalkOf(const WarpCase& c, int row) {
    const double scale = std::ldexp(1.0, c.precision);
    const double theta = c.angle / 57.29577951;
    const int64_t cs = c.precision == 15 ? static_cast<int32_t>(std::cos(theta) * scale)
                                         : static_cast<int64_t>(std::cos(theta) * scale);
    const int64_t sn = c.precision == 15 ? static_cast<int32_t>(std::sin(theta) * scale)
                                         : static_cast<int64_t>(std::sin(theta) * scale);
    const int64_t cz = cs * c.zoom, sz = sn * c.zoom;
    const int64_t pixel = int64_t{1} << (c.precision + 6);
    const int64_t x0 = (c.w - 1) * cz - (c.h - 1) * sz - c.w * (pixel / 2) + c.shiftX * pixel;
    const int64_t y0 = (c.h - 1) * cz + (c.w - 1) * sz - c.h * (pixel / 2) + c.shiftY * pixel;
    return {-2 * row * sz - x0, 2 * row * cz - y0, 2 * cz, 2 * sz};
}

class WarpRows : public testing::TestWithParam<WarpCase> {};

// Every output row of the frame through each variant, written into a
// buffer of exactly one row with guard bytes on both sides.
TEST_P(WarpRows, VariantsEqualTheReference) {
    const WarpCase c = GetParam();
    const int stride = (3 * c.w + 3) & ~3;
    const std::vector<int> values = MakeValues(static_cast<size_t>(stride) * c.h, c.values, 0, 255, 53);
    const std::vector<unsigned char> frame(values.begin(), values.end());
    const vstab::WarpSource source = {frame.data(), stride, c.w, c.h, {17, 201, 99}};
    constexpr size_t kGuard = 32;
    const size_t bytes = 3 * static_cast<size_t>(c.w);
    for (int row = 0; row < c.h; ++row) {
        std::vector<unsigned char> expected(bytes + 2 * kGuard, 0xA5);
        vstab::WarpRowScalar(source, c.precision, WalkOf(c, row), c.w, expected.data() + kGuard);
        for (const auto& v : vstab::WarpRowVariants()) {
            if (!Runs(v.tier)) continue;
            std::vector<unsigned char> actual(bytes + 2 * kGuard, 0xA5);
            v.fn(source, c.precision, WalkOf(c, row), c.w, actual.data() + kGuard);
            ASSERT_TRUE(actual == expected) << v.name << " row " << row;
        }
    }
}

// The bicubic rows on the same walks (positions read in 2^37 units a pixel),
// with Catmull-Rom weights as the renderer makes them.
TEST_P(WarpRows, BicubicVariantsEqualTheReference) {
    const WarpCase c = GetParam();
    const int stride = (3 * c.w + 3) & ~3;
    const std::vector<int> values = MakeValues(static_cast<size_t>(stride) * c.h, c.values, 0, 255, 59);
    const std::vector<unsigned char> frame(values.begin(), values.end());
    const vstab::WarpSource source = {frame.data(), stride, c.w, c.h, {17, 201, 99}};
    vstab::CubicWeights weights;
    for (int i = 0; i < 256; ++i) {
        const double t = i / 256.0, t2 = t * t, t3 = t2 * t;
        int* w = weights.taps[i];
        w[0] = static_cast<int>(std::lround(512.0 * (-t3 + 2 * t2 - t)));
        w[2] = static_cast<int>(std::lround(512.0 * (-3 * t3 + 4 * t2 + t)));
        w[3] = static_cast<int>(std::lround(512.0 * (t3 - t2)));
        w[1] = 1024 - w[0] - w[2] - w[3];
    }
    weights.Spread();
    constexpr size_t kGuard = 32;
    const size_t bytes = 3 * static_cast<size_t>(c.w);
    for (int row = 0; row < c.h; ++row) {
        vstab::WarpWalk walk = WalkOf(c, row);
        if (c.precision == 15) walk = {walk.x << 16, walk.y << 16, walk.dx << 16, walk.dy << 16};
        std::vector<unsigned char> expected(bytes + 2 * kGuard, 0xA5);
        vstab::BicubicRowScalar(source, weights, walk, c.w, expected.data() + kGuard);
        for (const auto& v : vstab::BicubicRowVariants()) {
            if (!Runs(v.tier)) continue;
            std::vector<unsigned char> actual(bytes + 2 * kGuard, 0xA5);
            v.fn(source, weights, walk, c.w, actual.data() + kGuard);
            ASSERT_TRUE(actual == expected) << v.name << " row " << row;
        }
    }
}

// Both precisions, odd widths on both sides of the 8-pixel groups, angles
// where whole spans fall outside, zoomed in, moved out of the frame.
INSTANTIATE_TEST_SUITE_P(
    Table, WarpRows,
    testing::Values(
        WarpCase{37, 29, 15, 0.0, 32, 0, 0, Values::kRandom}, WarpCase{37, 29, 15, 0.0, 32, 3, -2, Values::kExtremes},
        WarpCase{7, 5, 15, 1.5, 32, 0, 0, Values::kRandom}, WarpCase{4, 4, 15, 0.0, 32, 0, 0, Values::kExtremes},
        WarpCase{5, 3, 15, 0.0, 32, 0, 0, Values::kRandom}, WarpCase{6, 7, 15, 0.4, 31, -1, 0, Values::kRandom},
        WarpCase{11, 9, 15, -0.2, 29, 1, 1, Values::kExtremes}, WarpCase{9, 2, 15, -0.3, 32, 0, 0, Values::kRandom},
        WarpCase{1, 9, 15, 0.3, 32, 0, 0, Values::kRandom}, WarpCase{81, 83, 15, 45.0, 32, 0, 0, Values::kRandom},
        WarpCase{81, 83, 15, -45.0, 40, 5, 5, Values::kExtremes}, WarpCase{81, 83, 15, 90.0, 32, 0, 0, Values::kRandom},
        WarpCase{64, 17, 15, -179.5, 32, 0, 0, Values::kRandom},
        WarpCase{71, 40, 15, 1234.5, 47, -1, 2, Values::kRandom},
        WarpCase{399, 101, 15, 0.7, 33, 2, 1, Values::kRandom}, WarpCase{401, 13, 31, -0.8, 32, 0, 0, Values::kRandom},
        WarpCase{400, 23, 31, 0.0, 32, -4, 1, Values::kExtremes}, WarpCase{13, 450, 31, 3.3, 32, 0, 0, Values::kRandom},
        WarpCase{411, 405, 31, -45.0, 36, 1, -1, Values::kRandom},
        WarpCase{403, 31, 31, 90.0, 32, 0, 0, Values::kRandom},
        WarpCase{1923, 61, 31, 0.35, 34, 7, -3, Values::kRandom},
        WarpCase{1023, 41, 31, -4000.25, 32, 400, 0, Values::kExtremes}),
    [](const testing::TestParamInfo<WarpCase>& i) {
        const WarpCase& c = i.param;
        return enginetest::CaseName(enginetest::Field("w", c.w), enginetest::Field("h", c.h),
                                    enginetest::Field("p", c.precision), enginetest::Field("angle", c.angle),
                                    enginetest::Field("zoom", c.zoom), enginetest::Field("x", c.shiftX),
                                    enginetest::Field("y", c.shiftY), ValuesName(c.values));
    });

// --- the plane renderer's rows of 1-byte samples and of interleaved pairs ----

struct PlaneWarpCase {
    int w, h;
    bool bottomUp;  // rows addressed from the last one with a negative pitch
    Values values;
};

std::string PlaneWarpCaseName(const testing::TestParamInfo<PlaneWarpCase>& i) {
    const PlaneWarpCase& c = i.param;
    return enginetest::CaseName(enginetest::Field("w", c.w), enginetest::Field("h", c.h),
                                c.bottomUp ? "bottom_up" : "top_down", ValuesName(c.values));
}

// A walk's direction and step length: every other walk near the identity
// (at most 6 degrees off the row, in either direction along it, 0.8 to 1.25
// samples a step), the motion of a steady camera, which the fast variants
// read in spans of whole rows; the rest anything from 0.05 to 1.55 samples
// in any direction.
void DrawStep(int n, std::mt19937& random, double& angle, double& length) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    if (n % 2 == 0) {
        angle = (unit(random) - 0.5) * 0.21 + (n % 4 == 0 ? 0.0 : 3.14159265);
        length = 0.8 + 0.45 * unit(random);
    } else {
        angle = unit(random) * 6.283185307;
        length = 0.05 + 1.5 * unit(random);
    }
}

// The columns and rows a plane row's positions must keep clear of: samples
// [left, width - right) and rows [top, height - bottom) hold them.
struct PlaneMargins {
    int left, right, top, bottom;
};

// Random walks that stay within the margins, with runs on both sides of the
// variants' groups, into a row with guard bytes: every variant of
// `variants` against `reference` (each called through `call`), for planes
// of `channels` interleaved bytes a sample.
template <typename Fn, typename Call>
void ExpectPlaneVariantsEqualTheReference(const PlaneWarpCase& c, int channels, PlaneMargins margins, Fn reference,
                                          std::span<const vstab::KernelVariant<Fn>> variants, Call call) {
    const int pitch = channels * c.w;  // rows end where the buffer does: a read past a row shows under ASan
    const std::vector<int> values = MakeValues(static_cast<size_t>(pitch) * c.h, c.values, 0, 255, 71);
    const std::vector<unsigned char> plane(values.begin(), values.end());
    const unsigned char* rows = c.bottomUp ? plane.data() + static_cast<size_t>(c.h - 1) * pitch : plane.data();
    const ptrdiff_t step = c.bottomUp ? -pitch : pitch;
    constexpr double kUnit = 137438953472.0;  // 2^37
    std::mt19937 random(c.w * 31 + c.h);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    constexpr size_t kGuard = 32;
    for (int n = 0; n < 300; ++n) {
        const double x = margins.left + unit(random) * (c.w - margins.left - margins.right - 0.001);
        const double y = margins.top + unit(random) * (c.h - margins.top - margins.bottom - 0.001);
        double angle = 0.0, length = 0.0;
        DrawStep(n, random, angle, length);
        const vstab::WarpWalk walk = {static_cast<int64_t>(x * kUnit), static_cast<int64_t>(y * kUnit),
                                      static_cast<int64_t>(std::cos(angle) * length * kUnit),
                                      static_cast<int64_t>(std::sin(angle) * length * kUnit)};
        int count = 0;
        for (int64_t px = walk.x, py = walk.y; count < 70; ++count, px += walk.dx, py += walk.dy) {
            if (px < (int64_t{margins.left} << 37) || py < (int64_t{margins.top} << 37) ||
                (px >> 37) >= c.w - margins.right || (py >> 37) >= c.h - margins.bottom)
                break;
        }
        const size_t bytes = static_cast<size_t>(channels) * count;
        std::vector<unsigned char> expected(bytes + 2 * kGuard, 0xA5);
        call(reference, rows, step, walk, count, expected.data() + kGuard);
        for (const auto& v : variants) {
            if (!Runs(v.tier)) continue;
            std::vector<unsigned char> actual(bytes + 2 * kGuard, 0xA5);
            call(v.fn, rows, step, walk, count, actual.data() + kGuard);
            ASSERT_TRUE(actual == expected) << v.name << " walk " << n << " of " << count;
        }
    }
}

class PlaneWarpRows : public testing::TestWithParam<PlaneWarpCase> {};

// Bilinear rows: from column 2 (their loads may begin two bytes early) to
// the last column and row, which only the right and lower neighbours reach.
constexpr PlaneMargins kBilinearMargins = {2, 1, 0, 1};

void CallBilinear(vstab::PlaneWarpRowFn fn, const unsigned char* rows, ptrdiff_t pitch, vstab::WarpWalk walk, int count,
                  unsigned char* out) {
    fn(rows, pitch, walk, count, out);
}

TEST_P(PlaneWarpRows, VariantsEqualTheReference) {
    ExpectPlaneVariantsEqualTheReference(GetParam(), 1, kBilinearMargins, vstab::PlaneWarpRowScalar,
                                         vstab::PlaneWarpRowVariants(), CallBilinear);
}

INSTANTIATE_TEST_SUITE_P(Table, PlaneWarpRows,
                         testing::Values(PlaneWarpCase{37, 29, false, Values::kRandom},
                                         PlaneWarpCase{37, 29, true, Values::kExtremes},
                                         PlaneWarpCase{9, 3, true, Values::kRandom},
                                         PlaneWarpCase{4, 2, false, Values::kExtremes},
                                         PlaneWarpCase{1920, 40, true, Values::kRandom}),
                         PlaneWarpCaseName);

class PairWarpRows : public testing::TestWithParam<PlaneWarpCase> {};

TEST_P(PairWarpRows, VariantsEqualTheReference) {
    ExpectPlaneVariantsEqualTheReference(GetParam(), 2, kBilinearMargins, vstab::PairWarpRowScalar,
                                         vstab::PairWarpRowVariants(), CallBilinear);
}

INSTANTIATE_TEST_SUITE_P(Table, PairWarpRows,
                         testing::Values(PlaneWarpCase{37, 29, false, Values::kRandom},
                                         PlaneWarpCase{37, 29, true, Values::kExtremes},
                                         PlaneWarpCase{9, 3, true, Values::kRandom},
                                         PlaneWarpCase{4, 2, false, Values::kExtremes},
                                         PlaneWarpCase{960, 40, true, Values::kRandom}),
                         PlaneWarpCaseName);

// Bicubic rows: every tap inside, a column and a row before the position
// and two after it.
constexpr PlaneMargins kBicubicMargins = {1, 2, 1, 2};

// The renderer's weights (Keys' cubic, a = -1) for the fractions of 1/256.
const vstab::CubicWeights& RendererWeights() {
    static const vstab::CubicWeights weights = [] {
        vstab::CubicWeights w = {};
        for (int i = 0; i < 256; ++i) {
            const double t = i / 256.0, u = 1.0 - t, a = -1.0;
            w.taps[i][0] = static_cast<int>(std::lround(1024.0 * (a * (t * t * t - 2 * t * t + t))));
            w.taps[i][2] = static_cast<int>(std::lround(1024.0 * ((a + 2) * u * u * u - (a + 3) * u * u + 1)));
            w.taps[i][3] = static_cast<int>(std::lround(1024.0 * (a * (u * u * u - 2 * u * u + u))));
            w.taps[i][1] = 1024 - w.taps[i][0] - w.taps[i][2] - w.taps[i][3];
        }
        w.Spread();
        return w;
    }();
    return weights;
}

void CallBicubic(vstab::PlaneBicubicRowFn fn, const unsigned char* rows, ptrdiff_t pitch, vstab::WarpWalk walk,
                 int count, unsigned char* out) {
    fn(rows, pitch, RendererWeights(), walk, count, out);
}

class PlaneBicubicRows : public testing::TestWithParam<PlaneWarpCase> {};

TEST_P(PlaneBicubicRows, VariantsEqualTheReference) {
    ExpectPlaneVariantsEqualTheReference(GetParam(), 1, kBicubicMargins, vstab::PlaneBicubicRowScalar,
                                         vstab::PlaneBicubicRowVariants(), CallBicubic);
}

class PairBicubicRows : public testing::TestWithParam<PlaneWarpCase> {};

TEST_P(PairBicubicRows, VariantsEqualTheReference) {
    ExpectPlaneVariantsEqualTheReference(GetParam(), 2, kBicubicMargins, vstab::PairBicubicRowScalar,
                                         vstab::PairBicubicRowVariants(), CallBicubic);
}

// Extremes: the largest sums either way, which the rounding clamps.
const auto kBicubicPlaneCases =
    testing::Values(PlaneWarpCase{37, 29, false, Values::kRandom}, PlaneWarpCase{37, 29, true, Values::kExtremes},
                    PlaneWarpCase{6, 5, true, Values::kRandom}, PlaneWarpCase{5, 4, false, Values::kExtremes},
                    PlaneWarpCase{960, 40, true, Values::kRandom}, PlaneWarpCase{100, 30, false, Values::kSteepest});

INSTANTIATE_TEST_SUITE_P(Table, PlaneBicubicRows, kBicubicPlaneCases, PlaneWarpCaseName);
INSTANTIATE_TEST_SUITE_P(Table, PairBicubicRows, kBicubicPlaneCases, PlaneWarpCaseName);

// --- the translation search's cost of one offset -------------------------------

struct SearchCase {
    int count;  // points
    int w, h;
    int ox, oy;  // the offset: large ones move points out of the image
    Values values;
};

// Points anywhere inside w x h images, four ints each as the estimator keeps
// them, and prepared for the costs; the images' grey levels drawn as `values`.
struct SearchInputs {
    std::vector<int> previous, current, points, prepared;
    int bias;

    SearchInputs(const SearchCase& c, uint32_t seed) {
        const size_t n = static_cast<size_t>(c.w) * c.h;
        previous = MakeValues(n, c.values, 0, kMaxGrey, seed);
        current = MakeValues(n, c.values, 0, kMaxGrey, seed + 1);
        std::mt19937 rng(seed + 2);
        std::uniform_int_distribution<int> x(0, c.w - 1), y(0, c.h - 1), any(-kMaxGrey, kMaxGrey);
        for (int i = 0; i < c.count; ++i) points.insert(points.end(), {x(rng), y(rng), any(rng), any(rng)});
        bias = any(rng) / 8;
        prepared.resize(vstab::kSearchPointInts * static_cast<size_t>(c.count) + 1);
        vstab::PrepareSearchPoints(previous.data(), c.w, points.data(), c.count, bias, prepared.data());
    }
    long long Cost(vstab::SearchCostFn fn, const SearchCase& c, long long bound) const {
        return fn(current.data(), c.w, c.h, prepared.data(), c.count, c.ox, c.oy, bound);
    }
};

// The cost by its definition, without chunks or bound.
long long DefinedCost(const SearchInputs& in, const SearchCase& c) {
    long long cost = 0;
    for (int i = 0; i < c.count; ++i) {
        const int px = in.points[4 * i], py = in.points[4 * i + 1];
        const int x = px + c.ox, y = py + c.oy;
        if (x < 0 || y < 0 || x >= c.w || y >= c.h) {
            cost += vstab::kSearchResidualCap;
            continue;
        }
        const int residual =
            in.current[static_cast<size_t>(y) * c.w + x] - in.previous[static_cast<size_t>(py) * c.w + px] - in.bias;
        cost += std::min(std::abs(residual), vstab::kSearchResidualCap);
    }
    return cost;
}

class SearchCosts : public testing::TestWithParam<SearchCase> {};

TEST_P(SearchCosts, UnboundedCostIsTheDefinedSum) {
    const SearchCase& c = GetParam();
    const SearchInputs in(c, 71);
    for (const auto& v : vstab::SearchCostVariants()) {
        if (!Runs(v.tier)) continue;
        EXPECT_EQ(in.Cost(v.fn, c, std::numeric_limits<long long>::max()), DefinedCost(in, c)) << v.name;
    }
}

// The search compares partial costs: every variant must stop at the same
// chunk, with the same partial sum, for bounds met exactly, just missed, hit
// early and never.
TEST_P(SearchCosts, BoundedVariantsEqualTheReference) {
    const SearchCase& c = GetParam();
    const SearchInputs in(c, 72);
    const long long full = DefinedCost(in, c);
    for (long long bound : {0LL, 1LL, full / 3, full / 2 + 1, full - 1, full, full + 1}) {
        const long long expected = in.Cost(vstab::SearchCostScalar, c, bound);
        EXPECT_TRUE(expected == full || expected >= bound) << "bound " << bound;
        for (const auto& v : vstab::SearchCostVariants()) {
            if (!Runs(v.tier)) continue;
            EXPECT_EQ(in.Cost(v.fn, c, bound), expected) << v.name << " bound " << bound;
        }
    }
}

// Counts around the chunk of 16 and the vectors of 4 and 8; offsets that put
// no, some and all points outside, on each side.
INSTANTIATE_TEST_SUITE_P(
    Table, SearchCosts,
    testing::Values(SearchCase{0, 9, 7, 0, 0, Values::kRandom}, SearchCase{1, 9, 7, 1, -1, Values::kRandom},
                    SearchCase{3, 5, 5, -2, 2, Values::kExtremes}, SearchCase{7, 16, 9, 3, 0, Values::kRandom},
                    SearchCase{8, 16, 9, 0, -3, Values::kExtremes}, SearchCase{15, 31, 17, -4, 4, Values::kRandom},
                    SearchCase{16, 31, 17, 4, -4, Values::kSteepest}, SearchCase{17, 40, 30, -16, 16, Values::kRandom},
                    SearchCase{33, 40, 30, 16, 0, Values::kExtremes}, SearchCase{500, 80, 60, 60, 50, Values::kRandom},
                    SearchCase{3071, 320, 180, -3, 2, Values::kRandom},
                    SearchCase{3077, 320, 180, -200, -100, Values::kExtremes},
                    SearchCase{1000, 64, 48, 0, 0, Values::kSteepest}),
    [](const testing::TestParamInfo<SearchCase>& i) {
        const SearchCase& c = i.param;
        return enginetest::CaseName(enginetest::Field("n", c.count), enginetest::Field("w", c.w),
                                    enginetest::Field("h", c.h), enginetest::Field("dx", c.ox),
                                    enginetest::Field("dy", c.oy), ValuesName(c.values));
    });

// --- the pyramid's row kernels ------------------------------------------------

struct PyramidRowCase {
    int count;
    int offset;  // start within the buffer: the alignment
    Values values;
};

class PyramidRows : public testing::TestWithParam<PyramidRowCase> {};

TEST_P(PyramidRows, GreyVariantsEqualTheReference) {
    const PyramidRowCase c = GetParam();
    // Exactly the bytes of the row after the offset: a read past them is a
    // sanitizer report.
    const std::vector<int> values = MakeValues(static_cast<size_t>(c.offset) + 3 * c.count, c.values, 0, 255, 41);
    const std::vector<unsigned char> bytes(values.begin(), values.end());
    GuardedInts expected(c.count, -7);
    vstab::GreyRowScalar(bytes.data() + c.offset, c.count, expected.data());
    for (const auto& v : vstab::GreyRowVariants()) {
        if (!Runs(v.tier)) continue;
        GuardedInts actual(c.count, -7);
        v.fn(bytes.data() + c.offset, c.count, actual.data());
        EXPECT_TRUE(actual == expected) << v.name;
        EXPECT_TRUE(actual.GuardsIntact()) << v.name;
    }
}

// A level just big enough for `count` outputs of one row (the row centred
// on input row 6), read only where the reference reads.
TEST_P(PyramidRows, ReduceVariantsEqualTheReference) {
    const PyramidRowCase c = GetParam();
    const int w = 2 * c.count + 11 + c.offset;  // ReducedSize(w) >= count
    const int h = 13;
    const std::vector<int> in = MakeValues(static_cast<size_t>(w) * h, c.values, 0, kMaxGrey, 43);
    const int* centre = in.data() + 6 * static_cast<ptrdiff_t>(w) + 6;
    GuardedInts expected(c.count, -7);
    vstab::ReduceRowScalar(centre, w, c.count, expected.data());
    for (const auto& v : vstab::ReduceRowVariants()) {
        if (!Runs(v.tier)) continue;
        GuardedInts actual(c.count, -7);
        v.fn(centre, w, c.count, actual.data());
        EXPECT_TRUE(actual == expected) << v.name;
        EXPECT_TRUE(actual.GuardsIntact()) << v.name;
    }
}

// Counts on both sides of the vector widths and of the 64-output blocks.
INSTANTIATE_TEST_SUITE_P(
    Table, PyramidRows,
    testing::Values(PyramidRowCase{1, 0, Values::kRandom}, PyramidRowCase{4, 0, Values::kExtremes},
                    PyramidRowCase{5, 2, Values::kRandom}, PyramidRowCase{6, 1, Values::kSteepest},
                    PyramidRowCase{7, 1, Values::kRandom}, PyramidRowCase{9, 3, Values::kExtremes},
                    PyramidRowCase{10, 2, Values::kRandom}, PyramidRowCase{17, 5, Values::kExtremes},
                    PyramidRowCase{63, 1, Values::kRandom}, PyramidRowCase{64, 0, Values::kSteepest},
                    PyramidRowCase{65, 7, Values::kRandom}, PyramidRowCase{230, 3, Values::kExtremes},
                    PyramidRowCase{1921, 1, Values::kRandom}, PyramidRowCase{3840, 2, Values::kExtremes}),
    [](const testing::TestParamInfo<PyramidRowCase>& i) {
        return enginetest::CaseName(enginetest::Field("n", i.param.count), enginetest::Field("at", i.param.offset),
                                    ValuesName(i.param.values));
    });

// The whole level: every row through each tier's kernel against the
// reference, on odd sizes.
TEST(ReduceLevel, EveryTierEqualsTheReferenceOnOddLevels) {
    for (const auto& [w, h] : {std::pair{13, 13}, std::pair{171, 97}, std::pair{957, 535}}) {
        const std::vector<int> in = MakeValues(static_cast<size_t>(w) * h, Values::kRandom, 0, kMaxGrey, 47);
        const int ow = vstab::ReducedSize(w), oh = vstab::ReducedSize(h);
        GuardedInts expected(static_cast<size_t>(ow) * oh, 0);
        for (int r = 0; r < oh; ++r)
            vstab::ReduceRowScalar(in.data() + (6 + 2 * r) * static_cast<ptrdiff_t>(w) + 6, w, ow,
                                   expected.data() + static_cast<ptrdiff_t>(r) * ow);
        for (const vstab::KernelTable& kernels : TablesOfThisCpu()) {
            GuardedInts actual(static_cast<size_t>(ow) * oh, 0);
            vstab::ReduceLevel(in.data(), w, h, actual.data(), kernels.reduceRow);
            EXPECT_TRUE(actual == expected) << w << "x" << h << " " << vstab::KernelTierName(kernels.tier);
            EXPECT_TRUE(actual.GuardsIntact());
        }
    }
}

// Extraction and the first reduction interleaved, against one after the
// other, on odd regions of interest of a bottom-up frame; whole and in bands.
TEST(ExtractGreyAndReduce, EqualsExtractingThenReducing) {
    struct Case {
        int frameW, frameH;
        RECT roi;
    };
    for (const Case& c : {Case{13, 13, {0, 0, 13, 13}}, Case{64, 40, {3, 5, 61, 38}}, Case{173, 97, {0, 0, 173, 97}},
                          Case{960, 541, {11, 2, 950, 539}}}) {
        const int stride = (3 * c.frameW + 3) & ~3;
        const std::vector<int> values = MakeValues(static_cast<size_t>(stride) * c.frameH, Values::kRandom, 0, 255, 59);
        const std::vector<unsigned char> frame(values.begin(), values.end());
        const int w = c.roi.right - c.roi.left, h = c.roi.bottom - c.roi.top;
        const size_t greySize = static_cast<size_t>(w) * h;
        const size_t reducedSize = static_cast<size_t>(vstab::ReducedSize(w)) * vstab::ReducedSize(h);
        GuardedInts grey(greySize, 0), reduced(reducedSize, 0);
        vstab::ExtractGrey(frame.data(), c.frameH, stride, c.roi, grey.data(), vstab::GreyRowScalar);
        vstab::ReduceLevel(grey.data(), w, h, reduced.data(), vstab::ReduceRowScalar);
        for (const vstab::KernelTable& kernels : TablesOfThisCpu()) {
            GuardedInts fusedGrey(greySize, 1), fusedReduced(reducedSize, 1);
            vstab::ExtractGreyAndReduce(frame.data(), c.frameH, stride, c.roi, fusedGrey.data(), fusedReduced.data(),
                                        kernels.greyRow, kernels.reduceRow);
            const std::string where = std::to_string(w) + "x" + std::to_string(h) + " " + vstab::KernelTierName(kernels.tier);
            EXPECT_TRUE(fusedGrey == grey) << where;
            EXPECT_TRUE(fusedReduced == reduced) << where;
            EXPECT_TRUE(fusedGrey.GuardsIntact() && fusedReduced.GuardsIntact()) << where;
        }
        // Split into bands of rows as the engine's threads split it, the
        // bands run last to first: the same images.
        for (int bands : {2, 3, 5}) {
            const std::string where = std::to_string(w) + "x" + std::to_string(h) + " in " + std::to_string(bands);
            GuardedInts bandGrey(greySize, 1), bandReduced(reducedSize, 1), throughReduced(reducedSize, 1);
            for (int band = bands - 1; band >= 0; --band)
                vstab::ExtractGreyAndReduceRows(frame.data(), c.frameH, stride, c.roi, bandGrey.data(),
                                                bandReduced.data(), vstab::GreyRowScalar, vstab::ReduceRowScalar,
                                                vstab::RowBandStart(0, h, bands, band),
                                                vstab::RowBandStart(0, h, bands, band + 1));
            for (int band = 1; band < bands; ++band)
                vstab::ReduceAcross(bandGrey.data(), w, h, bandReduced.data(), vstab::ReduceRowScalar,
                                    vstab::RowBandStart(0, h, bands, band));
            EXPECT_TRUE(bandGrey == grey) << where;
            EXPECT_TRUE(bandReduced == reduced) << where;
            const int outH = vstab::ReducedSize(h);
            for (int band = bands - 1; band >= 0; --band) {
                std::vector<int> greyBand(static_cast<size_t>(w) * vstab::kGreyBandRows, -1);
                vstab::ReduceGreyThroughBandRows(frame.data(), c.frameH, stride, c.roi, greyBand.data(),
                                                 throughReduced.data(), vstab::GreyRowScalar, vstab::ReduceRowScalar,
                                                 vstab::RowBandStart(0, outH, bands, band),
                                                 vstab::RowBandStart(0, outH, bands, band + 1));
            }
            EXPECT_TRUE(throughReduced == reduced) << where;
            EXPECT_TRUE(bandGrey.GuardsIntact() && bandReduced.GuardsIntact() && throughReduced.GuardsIntact()) << where;
        }
    }
}

}  // namespace
