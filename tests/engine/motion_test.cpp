// Global motion estimation: the validity mask, the small matrix inverses, the
// per-level solver and the estimates the engine records per frame.
#include "engine_test_support.h"
#include "internal/motionsolver.h"
#include "reference_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace enginetest {
namespace {

// The mask built the other way round: a displaced copy of `mask` by
// (dx + 3 sx, dy + 3 sy), then the whole array moved by two entries and by two
// rows in the direction of the displacement.
std::vector<int> MaskByShifting(const std::vector<int>& mask, int dx, int dy, int w, int h) {
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    const int n = w * h;
    std::vector<int> a(n), b(n), c(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const long u = static_cast<long>(x) + dx + 3 * sx, v = static_cast<long>(y) + dy + 3 * sy;
            a[y * w + x] = (u >= 0 && u <= w - 2 && v >= 0 && v <= h - 2) ? mask[v * w + u] : -1;
        }
    for (int i = 0; i < n; ++i) {
        const int j = i - 2 * sx;
        b[i] = (j >= 0 && j < n) ? a[j] : -1;
    }
    for (int i = 0; i < n; ++i) {
        const int j = i - 2 * w * sy;
        c[i] = (j >= 0 && j < n) ? b[j] : -1;
    }
    return c;
}

struct MaskCase {
    int dx, dy, w, h;
};

class BuildMask : public ::testing::TestWithParam<MaskCase> {};

TEST_P(BuildMask, EqualsTheShiftedConstruction) {
    const MaskCase& c = GetParam();
    std::mt19937 rng(c.dx * 31 + c.dy * 7 + c.w);
    for (int holes : {0, 1}) {
        SCOPED_TRACE(holes ? "mask with holes" : "clear mask");
        std::vector<int> mask(c.w * c.h, 0);
        if (holes)
            for (int& m : mask) m = (rng() % 5 == 0) ? -1 : 0;
        const std::vector<int> maskBefore = mask;
        std::vector<int> mask2(c.w * c.h + 4, 12345);
        reference::BuildMask(mask.data(), mask2.data(), c.dx, c.dy, c.w, c.h);
        for (int i = c.w * c.h; i < c.w * c.h + 4; ++i) EXPECT_EQ(mask2[i], 12345) << "write past the mask";
        mask2.resize(c.w * c.h);
        EXPECT_EQ(mask2, MaskByShifting(mask, c.dx, c.dy, c.w, c.h));
        EXPECT_EQ(mask, maskBefore);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BuildMask,
                         ::testing::Values(MaskCase{0, 0, 20, 15}, MaskCase{1, 1, 20, 15}, MaskCase{-1, -1, 20, 15},
                                           MaskCase{3, -2, 23, 17}, MaskCase{-5, 4, 23, 17}, MaskCase{0, 6, 16, 16},
                                           MaskCase{7, 0, 16, 16}, MaskCase{17, 0, 20, 15},  // nothing stays inside
                                           MaskCase{-30, 2, 20, 15},                         // nothing stays inside
                                           MaskCase{2, 2, 5, 5}, MaskCase{1, -1, 6, 7}),
                         [](const ::testing::TestParamInfo<MaskCase>& i) {
                             const MaskCase& c = i.param;
                             return CaseName(Field("dx", c.dx), Field("dy", c.dy), Field("w", c.w), Field("h", c.h));
                         });

TEST(BuildMask, ZeroDisplacementKeepsTheInnerPixels) {
    // dx = dy = 0 counts as a displacement toward lower indexes: pixel (x, y)
    // is tested at (x - 1, y - 1), so columns and rows 1 ... size - 3 survive.
    const int w = 8, h = 6;
    std::vector<int> mask(w * h, 0), mask2(w * h, 7);
    reference::BuildMask(mask.data(), mask2.data(), 0, 0, w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inside = x >= 1 && x <= w - 3 && y >= 1 && y <= h - 3;
            EXPECT_EQ(mask2[y * w + x], inside ? 0 : -1) << x << "," << y;
        }
}

struct Inverse2Case {
    const char* name;
    int64_t sums[4];
    double out[4];
};

class Invert2x2 : public ::testing::TestWithParam<Inverse2Case> {};

TEST_P(Invert2x2, Table) {
    const Inverse2Case& c = GetParam();
    double out[4] = {9, 9, 9, 9};
    vstab::Invert2x2(c.sums, out);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], c.out[i]) << "entry " << i;
}

const double kBig = 1099511627776.0;  // 2^40

INSTANTIATE_TEST_SUITE_P(
    Table, Invert2x2,
    ::testing::Values(
        Inverse2Case{"diagonal", {4, 0, 0, 2}, {0.25, 0, 0, 0.5}},
        Inverse2Case{"full", {2, 1, 1, 2}, {2.0 / 3.0, -1.0 / 3.0, -1.0 / 3.0, 2.0 / 3.0}},
        Inverse2Case{"negative_off_diagonal", {5, -2, -2, 1}, {1.0, 2.0, 2.0, 5.0}},
        Inverse2Case{"row0_zero", {0, 0, 0, 5}, {0, 0, 0, 0.2}},
        Inverse2Case{"row1_zero", {8, 0, 0, 0}, {0.125, 0, 0, 0}},
        Inverse2Case{"all_zero", {0, 0, 0, 0}, {0, 0, 0, 0}},
        Inverse2Case{"singular", {1, 2, 2, 4}, {0, 0, 0, 0}},
        Inverse2Case{"singular_large", {int64_t(1) << 40, int64_t(1) << 41, int64_t(1) << 41, int64_t(1) << 42},
                     {0, 0, 0, 0}},
        // a * d is far beyond 64 bits: the determinant is formed in double
        Inverse2Case{"products_beyond_int64",
                     {int64_t(1) << 40, int64_t(1) << 39, int64_t(1) << 39, int64_t(1) << 40},
                     {kBig / (kBig * kBig - kBig / 2 * (kBig / 2)), -(kBig / 2) / (kBig * kBig - kBig / 2 * (kBig / 2)),
                      -(kBig / 2) / (kBig * kBig - kBig / 2 * (kBig / 2)), kBig / (kBig * kBig - kBig / 2 * (kBig / 2))}}),
    [](const ::testing::TestParamInfo<Inverse2Case>& i) { return std::string(i.param.name); });

struct Inverse3Case {
    const char* name;
    int64_t sums[6];  // Stt, Stx, Sty, Sxx, Sxy, Syy
    double out[9];
};

class Invert3x3 : public ::testing::TestWithParam<Inverse3Case> {};

TEST_P(Invert3x3, Table) {
    const Inverse3Case& c = GetParam();
    double out[9];
    std::fill(out, out + 9, 9.0);
    vstab::Invert3x3(c.sums, out);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(out[i], c.out[i]) << "entry " << i;
}

constexpr int64_t P2(int n) { return int64_t(1) << n; }

INSTANTIATE_TEST_SUITE_P(
    Table, Invert3x3,
    ::testing::Values(
        Inverse3Case{"diagonal", {4, 0, 0, 2, 0, 8}, {0.25, 0, 0, 0, 0.5, 0, 0, 0, 0.125}},
        // [[2,1,0],[1,2,1],[0,1,2]]: det 4
        Inverse3Case{"tridiagonal", {2, 1, 0, 2, 1, 2}, {0.75, -0.5, 0.25, -0.5, 1.0, -0.5, 0.25, -0.5, 0.75}},
        Inverse3Case{"row0_zero", {0, 0, 0, 2, 1, 2},
                     {0, 0, 0, 0, 2.0 / 3.0, -1.0 / 3.0, 0, -1.0 / 3.0, 2.0 / 3.0}},
        Inverse3Case{"row1_zero", {2, 0, 1, 0, 0, 2},
                     {2.0 / 3.0, 0, -1.0 / 3.0, 0, 0, 0, -1.0 / 3.0, 0, 2.0 / 3.0}},
        Inverse3Case{"row2_zero", {4, 2, 0, 2, 0, 0}, {0.5, -0.5, 0, -0.5, 1.0, 0, 0, 0, 0}},
        Inverse3Case{"only_row2", {0, 0, 0, 0, 0, 4}, {0, 0, 0, 0, 0, 0, 0, 0, 0.25}},
        Inverse3Case{"only_row0", {5, 0, 0, 0, 0, 0}, {0.2, 0, 0, 0, 0, 0, 0, 0, 0}},
        Inverse3Case{"all_zero", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Inverse3Case{"singular", {1, 1, 1, 1, 1, 1}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Inverse3Case{"singular_block", {0, 0, 0, 3, 3, 3}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // exactly 2^31 is not scaled
        Inverse3Case{"at_2_pow_31", {P2(31), 0, 0, 1, 0, 1}, {1.0 / 2147483648.0, 0, 0, 0, 1.0, 0, 0, 0, 1.0}},
        // above it everything is shifted by 10 bits: the small sums vanish
        Inverse3Case{"above_2_pow_31", {P2(31) + 1, 0, 0, 1, 0, 1}, {1.0 / 2147483648.0, 0, 0, 0, 0, 0, 0, 0, 0}},
        Inverse3Case{"scaled_diagonal", {P2(32), 0, 0, P2(11), 0, P2(12)},
                     {1.0 / 4294967296.0, 0, 0, 0, 1.0 / 2048.0, 0, 0, 0, 1.0 / 4096.0}},
        // a zero row after scaling: the inverse of the unshifted 2 x 2 block
        // [[3 * 2^32, 2^32], [2^32, 2^33]], determinant 5 * 2^64
        Inverse3Case{"scaled_block",
                     {3 * P2(32), P2(32), 0, P2(33), 0, 0},
                     {2.0 / (5.0 * 4294967296.0), -1.0 / (5.0 * 4294967296.0), 0, -1.0 / (5.0 * 4294967296.0),
                      3.0 / (5.0 * 4294967296.0), 0, 0, 0, 0}},
        // after the shift the diagonal is 2^32 each: the 64-bit products wrap to
        // 0, so the determinant is 0 and the whole inverse 0
        Inverse3Case{"products_wrap", {P2(42), 0, 0, P2(42), 0, P2(42)}, {0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<Inverse3Case>& i) { return std::string(i.param.name); });

// Work areas for the solver on a w x h level.
class Work {
public:
    Work(int w, int h)
        : m_mask(w * h), m_rot(w * h), m_der(w * h), m_kernels(vstab::KernelTableFor(vstab::ActiveKernelTier())) {}
    vstab::EstimationWork Get() { return vstab::EstimationWork{m_mask.data(), m_rot.data(), m_der.data(), &m_kernels}; }

private:
    std::vector<int> m_mask, m_rot, m_der;
    vstab::KernelTable m_kernels;
};

// A grey level image (0 .. 1020) of the texture, moved by (mx, my) level pixels.
std::vector<int> Level(int w, int h, double mx, double my, bool onlyAlongX = false) {
    std::vector<int> img(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double v = onlyAlongX ? 128.0 + 100.0 * std::sin(2 * 3.14159265 * (x - mx) / 37.0)
                                        : Texture(x - mx, y - my);
            img[y * w + x] = static_cast<int>(std::lround(4.0 * v));
        }
    return img;
}

TEST(EstimateTranslation, RecoversAShiftOfTheImage) {
    // current(x, y) = previous(x - 3, y + 2): previous(x, y) = current(x + 3, y - 2).
    const int w = 120, h = 90;
    const std::vector<int> prev = Level(w, h, 0, 0), cur = Level(w, h, 3, -2);
    Work work(w, h);
    struct Case {
        int level;
        vstab::LevelMotion start;
        int dx, dy;
    } cases[] = {{0, {0, 0, 0.0}, 3, -2}, {0, {3, -2, 0.0}, 3, -2}, {0, {5, 0, 0.0}, 3, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "level " << c.level << " start " << c.start.dx << "," << c.start.dy);
        vstab::LevelMotion r = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, c.level, c.start, work.Get());
        EXPECT_EQ(r.dx, c.dx);
        EXPECT_EQ(r.dy, c.dy);
        EXPECT_EQ(r.angle, 0.0);
    }
}

TEST(EstimateTranslation, AboveLevelZeroTruncatesThenDoubles) {
    // Level 0 rounds the position to the nearest pixel; a higher level keeps
    // the real position, truncates it toward zero and doubles it.
    struct Case {
        double mx, my;
        int dx0, dy0, dx1, dy1;
    } cases[] = {{3.4, -2.4, 3, -2, 6, -4}, {3.7, -2.7, 4, -3, 6, -4}};
    const int w = 120, h = 90;
    Work work(w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mx << "," << c.my);
        const std::vector<int> prev = Level(w, h, 0, 0), cur = Level(w, h, c.mx, c.my);
        vstab::LevelMotion r0 = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 0, {}, work.Get());
        EXPECT_EQ(r0.dx, c.dx0);
        EXPECT_EQ(r0.dy, c.dy0);
        vstab::LevelMotion r1 = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 1, {}, work.Get());
        EXPECT_EQ(r1.dx, c.dx1);
        EXPECT_EQ(r1.dy, c.dy1);
    }
}

TEST(EstimateTranslation, LastUpdateOfHalfAPixelKeepsItsStep) {
    // previous = 2x + 1 and current = 2x along every row (19 x 11, so 16 x 8
    // pixels take part at dx = 0): every update is exactly +-0.5, and the
    // search ends on the step +1 taken from dx = 0 with the update 0.5, which
    // it keeps. With 5x + 2 against 5x the last update is 0.4 and the step is
    // undone.
    struct Case {
        int slope, offset, dx;
    } cases[] = {{2, 1, 1}, {5, 2, 0}};
    const int w = 19, h = 11;
    Work work(w, h);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slope);
        std::vector<int> prev(w * h), cur(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                prev[y * w + x] = c.slope * x + c.offset;
                cur[y * w + x] = c.slope * x;
            }
        vstab::LevelMotion r = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 0, {}, work.Get());
        EXPECT_EQ(r.dx, c.dx);
        EXPECT_EQ(r.dy, 0);
    }
}

TEST(EstimateTranslation, IdenticalImagesGiveNoMotion) {
    const int w = 64, h = 48;
    const std::vector<int> img = Level(w, h, 0, 0);
    Work work(w, h);
    for (int level : {0, 1}) {
        vstab::LevelMotion t = vstab::EstimateTranslation(img.data(), img.data(), w, h, level, {}, work.Get());
        EXPECT_EQ(t.dx, 0);
        EXPECT_EQ(t.dy, 0);
        vstab::LevelMotion r =
            vstab::EstimateTranslationRotation(img.data(), img.data(), w, h, level, {}, work.Get());
        EXPECT_EQ(r.dx, 0);
        EXPECT_EQ(r.dy, 0);
        EXPECT_EQ(r.angle, 0.0);
    }
}

TEST(EstimateTranslation, NoValidPixelKeepsTheStartValue) {
    // A start far outside the image empties the mask: no sums, no steps.
    const int w = 64, h = 48;
    const std::vector<int> prev = Level(w, h, 0, 0), cur = Level(w, h, 1, 1);
    Work work(w, h);
    const vstab::LevelMotion start{1000, -7, 0.75};
    vstab::LevelMotion t0 = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 0, start, work.Get());
    EXPECT_EQ(t0.dx, 1000);
    EXPECT_EQ(t0.dy, -7);
    vstab::LevelMotion t1 = vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 1, start, work.Get());
    EXPECT_EQ(t1.dx, 2000);  // doubled above level 0
    EXPECT_EQ(t1.dy, -14);
    vstab::LevelMotion r0 = vstab::EstimateTranslationRotation(prev.data(), cur.data(), w, h, 0, start, work.Get());
    EXPECT_EQ(r0.dx, 1000);
    EXPECT_EQ(r0.dy, -7);
    EXPECT_EQ(r0.angle, 0.75);
    vstab::LevelMotion r1 = vstab::EstimateTranslationRotation(prev.data(), cur.data(), w, h, 1, start, work.Get());
    EXPECT_EQ(r1.dx, 2000);
    EXPECT_EQ(r1.dy, -14);
    EXPECT_EQ(r1.angle, 0.75);
}

TEST(EstimateTranslation, MissingGradientLeavesThatComponentAlone) {
    // Content that varies along x only: Syy = Sxy = 0, so dy never moves.
    const int w = 100, h = 40;
    const std::vector<int> prev = Level(w, h, 0, 0, true), cur = Level(w, h, 2, 0, true);
    Work work(w, h);
    for (int startDy : {0, 3, -4}) {
        vstab::LevelMotion r =
            vstab::EstimateTranslation(prev.data(), cur.data(), w, h, 0, {0, startDy, 0.0}, work.Get());
        EXPECT_EQ(r.dx, 2) << startDy;
        EXPECT_EQ(r.dy, startDy);
    }
}

TEST(EstimateTranslation, FlatImagesStayFiniteWithAnyStart) {
    // No gradient at all: every sum is 0 and the inverse must not turn that
    // into an infinite or undefined step.
    const int w = 40, h = 30;
    std::vector<int> a(w * h, 300), b(w * h, 700);
    Work work(w, h);
    for (int level : {0, 1, 2}) {
        vstab::LevelMotion t = vstab::EstimateTranslation(a.data(), b.data(), w, h, level, {2, -3, 0.0}, work.Get());
        EXPECT_EQ(t.dx, level ? 4 : 2);
        EXPECT_EQ(t.dy, level ? -6 : -3);
    }
}

// --- The estimates recorded by the engine -------------------------------

// Runs two frames through an engine and returns the record of the second.
MotionEstimate EstimateBetween(const Frame& first, const Frame& second, const Config& cfg) {
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, cfg));
    Frame work(first.w, first.h);
    bool noOutput;
    work.CopyFrom(first);
    EXPECT_TRUE(k.ProcessFrame(work.data(), &noOutput));
    EXPECT_EQ(k.LastEstimate(), nullptr);  // nothing to compare the first frame with
    work.CopyFrom(second);
    EXPECT_TRUE(k.ProcessFrame(work.data(), &noOutput));
    const MotionEstimate* e = k.LastEstimate();
    EXPECT_NE(e, nullptr);
    return e ? *e : MotionEstimate{INT32_MIN, INT32_MIN, -999.0};
}

struct ShiftCase {
    double moveRight, moveDown;  // picture pixels
    int dx, dy;
};

class RecordedShift : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(RecordedShift, RightIsPositiveDxUpIsPositiveDy) {
    const ShiftCase& c = GetParam();
    Frame a(160, 120), b(160, 120);
    FillTexture(a);
    FillTexture(b, c.moveRight, c.moveDown);
    Config cfg;
    cfg.w = 160;
    cfg.h = 120;
    for (int q : {0, 1, 2, 3, -1, 7}) {  // one level: every quality estimates on level 0, uncut
        SCOPED_TRACE(q);
        cfg.quality = q;
        cfg.coefficients = CStabilizeVideoKernel::kTranslation;
        MotionEstimate t = EstimateBetween(a, b, cfg);
        EXPECT_EQ(t.dx, c.dx);
        EXPECT_EQ(t.dy, c.dy);
        EXPECT_EQ(t.angle, 0.0);
        cfg.coefficients = CStabilizeVideoKernel::kTranslationRotation;
        MotionEstimate r = EstimateBetween(a, b, cfg);
        EXPECT_EQ(r.dx, c.dx);
        EXPECT_EQ(r.dy, c.dy);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RecordedShift,
                         ::testing::Values(ShiftCase{3, 2, 3, -2}, ShiftCase{-2, 1, -2, -1}, ShiftCase{0, -3, 0, 3},
                                           ShiftCase{1, 0, 1, 0}, ShiftCase{0, 0, 0, 0}),
                         [](const ::testing::TestParamInfo<ShiftCase>& i) {
                             return CaseName(Field("right", i.param.moveRight), Field("down", i.param.moveDown));
                         });

TEST(RecordedShift, UnknownMotionModelEstimatesNothing) {
    // Levels are left alone: the record gets the zero results they start with.
    Frame a(160, 120), b(160, 120);
    FillTexture(a);
    FillTexture(b, 3, 2);
    for (int coefficients : {2, -1}) {
        Config cfg;
        cfg.w = 160;
        cfg.h = 120;
        cfg.coefficients = coefficients;
        MotionEstimate e = EstimateBetween(a, b, cfg);
        EXPECT_EQ(e.dx, 0) << coefficients;
        EXPECT_EQ(e.dy, 0) << coefficients;
        EXPECT_EQ(e.angle, 0.0) << coefficients;
    }
}

TEST(RecordedShift, IdenticalFramesGiveExactZeroWithBothModels) {
    Frame a(200, 200);
    FillTexture(a, 0.5, 0.25);
    for (int coefficients : {0, 1})
        for (int q : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "model " << coefficients << " q " << q);
            Config cfg;
            cfg.w = 200;
            cfg.h = 200;
            cfg.coefficients = coefficients;
            cfg.quality = q;
            MotionEstimate e = EstimateBetween(a, a, cfg);
            EXPECT_EQ(e.dx, 0);
            EXPECT_EQ(e.dy, 0);
            EXPECT_EQ(e.angle, 0.0);
        }
}

TEST(RecordedShift, CoarserQualityGivesMultiplesOfTheLevelPixel) {
    // 640 x 480 has three levels: q = 2 stops on level 1 (even values), q = 3
    // on level 2 (multiples of 4, and no angle: levels 2 and up keep none).
    Frame a(640, 480), b(640, 480);
    FillTexture(a);
    FillTexture(b, 8, -12);  // 8 right, 12 up: dx 8, dy 12
    for (int coefficients : {0, 1})
        for (int q : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "model " << coefficients << " q " << q);
            Config cfg;
            cfg.w = 640;
            cfg.h = 480;
            cfg.coefficients = coefficients;
            cfg.quality = q;
            MotionEstimate e = EstimateBetween(a, b, cfg);
            if (q == 2) {
                EXPECT_EQ(e.dx % 2, 0);
                EXPECT_EQ(e.dy % 2, 0);
            }
            if (q == 3) {
                EXPECT_EQ(e.dx % 4, 0);
                EXPECT_EQ(e.dy % 4, 0);
                EXPECT_EQ(e.angle, 0.0);
            }
            if (q <= 1) {
                EXPECT_EQ(e.dx, 8);
                EXPECT_EQ(e.dy, 12);
            } else {
                EXPECT_LE(std::abs(e.dx - 8), 2 * (q - 1));
                EXPECT_LE(std::abs(e.dy - 12), 2 * (q - 1));
            }
        }
}

TEST(RecordedShift, CounterClockwiseTurnIsAPositiveAngle) {
    Frame a(320, 240), b(320, 240), c(320, 240);
    FillTexture(a);
    FillTexture(b, 0, 0, 1.0);
    FillTexture(c, 0, 0, -1.0);
    Config cfg;
    cfg.w = 320;
    cfg.h = 240;
    cfg.coefficients = CStabilizeVideoKernel::kTranslationRotation;
    MotionEstimate ccw = EstimateBetween(a, b, cfg);
    EXPECT_GT(ccw.angle, 0.6);
    EXPECT_LT(ccw.angle, 1.4);
    EXPECT_LE(std::abs(ccw.dx), 1);
    EXPECT_LE(std::abs(ccw.dy), 1);
    MotionEstimate cw = EstimateBetween(a, c, cfg);
    EXPECT_LT(cw.angle, -0.6);
    EXPECT_GT(cw.angle, -1.4);
    // The translation-only model never records an angle.
    cfg.coefficients = CStabilizeVideoKernel::kTranslation;
    EXPECT_EQ(EstimateBetween(a, b, cfg).angle, 0.0);
}

TEST(RecordedShift, MotionIsMeasuredInsideTheRegionOfInterestOnly) {
    // The region of interest sees the texture move 2 right; outside it the
    // frame changes at random and must not matter.
    Frame a(240, 180), b(240, 180);
    FillTexture(a);
    FillTexture(b, 2, 0);
    const RECT roi = {40, 30, 200, 150};
    std::mt19937 rng(4);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 240; ++x) {
            const int py = 179 - y;
            if (x >= roi.left && x < roi.right && py >= roi.top && py < roi.bottom) continue;
            b.Set(x, y, rng(), rng(), rng());
        }
    Config cfg;
    cfg.w = 240;
    cfg.h = 180;
    cfg.fullRoi = false;
    cfg.roi = roi;
    MotionEstimate e = EstimateBetween(a, b, cfg);
    EXPECT_EQ(e.dx, 2);
    EXPECT_EQ(e.dy, 0);
}

// --- Frames that share no picture -----------------------------------------

void FillBlack(Frame& f) { std::memset(f.data(), 0, f.size()); }
void FillMidGrey(Frame& f) { std::memset(f.data(), 128, f.size()); }
void FillScene(Frame& f) { FillTexture(f); }
void FillSceneMoved(Frame& f) { FillTexture(f, 3, -2); }
// The scene at a fifteenth of its brightness: the first step of a fade in.
void FillFadingScene(Frame& f) {
    FillTexture(f);
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t* p = f.Px(x, y);
            f.Set(x, y, p[0] / 15, p[1] / 15, p[2] / 15);
        }
}
// Another scene: value noise on a 24-pixel lattice, nothing like the first.
void FillOtherScene(Frame& f) {
    auto lattice = [](int i, int j) { return static_cast<int>((i * 73856093U ^ j * 19349663U) * 2654435761U >> 24); };
    for (int y = 0; y < f.h; ++y)
        for (int x = 0; x < f.w; ++x) {
            const int i = x / 24, j = y / 24, fx = x % 24, fy = y % 24;
            const int top = lattice(i, j) * (24 - fx) + lattice(i + 1, j) * fx;
            const int bottom = lattice(i, j + 1) * (24 - fx) + lattice(i + 1, j + 1) * fx;
            const auto v = static_cast<uint8_t>((top * (24 - fy) + bottom * fy) / (24 * 24));
            f.Set(x, y, v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v / 2 + 64));
        }
}

struct ChangeCase {
    const char* name;
    void (*first)(Frame&);
    void (*second)(Frame&);
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

class PictureChange : public ::testing::TestWithParam<ChangeCase> {};

// The least-squares fit finds some displacement between any two frames; one
// between frames that share no picture is no camera motion.
TEST_P(PictureChange, IsNoCameraMotion) {
    const ChangeCase& c = GetParam();
    Frame a(320, 240), b(320, 240);
    c.first(a);
    c.second(b);
    Config cfg;
    cfg.w = 320;
    cfg.h = 240;
    for (int coefficients : {0, 1})
        for (int q : {0, 1, 2, 3}) {
            SCOPED_TRACE(::testing::Message() << "model " << coefficients << " q " << q);
            cfg.coefficients = coefficients;
            cfg.quality = q;
            const MotionEstimate e = EstimateBetween(a, b, cfg);
            EXPECT_EQ(e.dx, 0);
            EXPECT_EQ(e.dy, 0);
            EXPECT_EQ(e.angle, 0.0);
        }
}

INSTANTIATE_TEST_SUITE_P(Table, PictureChange,
                         ::testing::Values(ChangeCase{"BlackToScene", FillBlack, FillScene},
                                           ChangeCase{"GreyToScene", FillMidGrey, FillScene},
                                           ChangeCase{"FadeFromBlack", FillFadingScene, FillSceneMoved},
                                           ChangeCase{"CutToAnotherScene", FillScene, FillOtherScene},
                                           ChangeCase{"CutBack", FillOtherScene, FillSceneMoved}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace enginetest
