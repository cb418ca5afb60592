// The precise mode's parts on their own: the library-independent functions,
// the path filter's response, and the sub-pixel renderer.
#include "engine_test_support.h"

#include "internal/kerneltable.h"
#include "internal/precisemath.h"
#include "internal/precisepathsmoother.h"
#include "internal/preciserenderer.h"

#include <cmath>

namespace enginetest {
namespace {

TEST(PreciseMath, SineCosineAndExponentialAgreeWithTheLibrary) {
    for (double x = -20.0; x <= 20.0; x += 0.0137) {
        double s, c;
        vstab::SinCos(x, s, c);
        EXPECT_NEAR(s, std::sin(x), 2e-15) << x;
        EXPECT_NEAR(c, std::cos(x), 2e-15) << x;
    }
    for (double x = 0.0; x >= -60.0; x -= 0.071)
        EXPECT_NEAR(vstab::ExpOfNegative(x) / std::exp(x), 1.0, 1e-12) << x;
    EXPECT_EQ(vstab::RoundToInteger(2.5), 3);
    EXPECT_EQ(vstab::RoundToInteger(-2.5), -3);
    EXPECT_EQ(vstab::RoundToInteger(-2.49), -2);
}

// A camera shaking sinusoidally: the smoothed path keeps a small fraction
// of the shake across the hand-shake band, where a box of the same window
// lets a tenth or more through.
TEST(PrecisePathSmoother, SuppressesTheHandShakeBand) {
    const int window = 32;
    const double fps = 30.0, amplitude = 10.0;
    for (double hz : {2.0, 3.0, 5.0, 8.0}) {
        vstab::PrecisePathSmoother smoother;
        ASSERT_TRUE(smoother.Allocate(window, 0.25 * window));
        const auto position = [&](int t) { return amplitude * std::sin(2 * 3.14159265358979 * hz * t / fps + 0.4); };
        double worst = 0.0;
        for (int t = 0; t < 200; ++t) {
            smoother.AppendFrame(vstab::RigidMotion::FromAngle(0.0, position(t) - position(t - 1), 0.0));
            if (t < window) continue;
            const int middle = t - window / 2;
            // The smoothed camera relative to the middle frame's.
            const double smoothed = position(middle) + smoother.Smoothed(smoother.Count() - 1 - window / 2).dx;
            worst = std::max(worst, std::fabs(smoothed));
        }
        EXPECT_LT(worst, 0.03 * amplitude) << hz << " Hz";
    }
}

TEST(PrecisePathSmoother, AStraightPathStaysStraightUpToTheEnds) {
    vstab::PrecisePathSmoother smoother;
    ASSERT_TRUE(smoother.Allocate(16, 4.0));
    const vstab::RigidMotion step = vstab::RigidMotion::FromAngle(0.0, 1.5, -0.5);
    for (int t = 0; t < 6; ++t) {
        smoother.AppendFrame(t == 0 ? vstab::RigidMotion{} : step);
        // Every frame held, with the window cut by the first frame.
        for (int entry = 0; entry < smoother.Count(); ++entry) {
            EXPECT_NEAR(smoother.Smoothed(entry).dx, 0.0, 1e-9);
            EXPECT_NEAR(smoother.Smoothed(entry).dy, 0.0, 1e-9);
        }
    }
    smoother.AppendEnd();
    smoother.AppendEnd();
    EXPECT_FALSE(smoother.IsFrame(smoother.Count() - 1));
    for (int entry = 0; entry < smoother.Count() - 2; ++entry) EXPECT_NEAR(smoother.Smoothed(entry).dx, 0.0, 1e-9);
}

using Sampling = vstab::PreciseRenderer::Sampling;

// The bilinear row kernel an engine would run now (QMVSTAB_CPU picks the tier).
vstab::WarpRowFn ActiveWarpRow() { return vstab::KernelTableFor(vstab::ActiveKernelTier()).warpRow; }

struct RenderCase {
    const char* name;
    double dx, dy;
    Sampling sampling;  // bicubic only with whole-pixel shifts
};

class PreciseRendering : public ::testing::TestWithParam<RenderCase> {};

// Whole and half pixel shifts against the bilinear formula: the source of
// output (x, y) is (x + dx, y + dy); sources beyond the last column or row
// get the fill colour, the last column and row themselves do not.
TEST_P(PreciseRendering, ShiftsSampleTheSourceWhereTheMappingSays) {
    const RenderCase& c = GetParam();
    const int w = 23, h = 17;
    Frame source(w, h), out(w, h, 0xEE);
    FillRandom(source, 5);
    vstab::PreciseRenderer renderer;
    renderer.Configure(w, h, source.stride, kFill, ActiveWarpRow(), c.sampling);
    renderer.Render(source.data(), out.data(), RECT{0, 0, w, h}, vstab::RigidMotion::FromAngle(0.0, c.dx, c.dy), 1.0);
    ASSERT_TRUE(out.GuardsIntact());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double sx = x + c.dx, sy = y + c.dy;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const bool fracX = sx != x0, fracY = sy != y0;
            if (x0 < 0 || y0 < 0 || x0 + fracX > w - 1 || y0 + fracY > h - 1) {
                EXPECT_TRUE(out.PixelIs(x, y, kFill)) << x << "," << y;
                continue;
            }
            for (int b = 0; b < 3; ++b) {
                int expected;
                if (c.sampling != Sampling::kBilinear) {
                    expected = source.Px(x0 + fracX, y0 + fracY)[b];  // halves round up
                } else {
                    const int p00 = source.Px(x0, y0)[b], p10 = source.Px(x0 + fracX, y0)[b];
                    const int p01 = source.Px(x0, y0 + fracY)[b], p11 = source.Px(x0 + fracX, y0 + fracY)[b];
                    const int fx = fracX ? 256 : 0, fy = fracY ? 256 : 0;
                    const int t = p00 * 512 + (p10 - p00) * fx, q = p01 * 512 + (p11 - p01) * fx;
                    expected = (t * 512 + (q - t) * fy) >> 18;
                }
                ASSERT_EQ(out.Px(x, y)[b], expected) << x << "," << y << " byte " << b;
            }
        }
    }
}

// Catmull-Rom keeps a constant, and a half-pixel sample between two values
// lies between them.
TEST(PreciseRendering, BicubicInterpolatesBetweenItsNeighbours) {
    const int w = 16, h = 12;
    Frame source(w, h, 90), out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 8; x < w; ++x) source.Set(x, y, 200, 200, 200);
    vstab::PreciseRenderer renderer;
    renderer.Configure(w, h, source.stride, kFill, ActiveWarpRow(), Sampling::kBicubic);
    renderer.Render(source.data(), out.data(), RECT{0, 0, w, h}, vstab::RigidMotion::FromAngle(0.0, 0.5, 0.0), 1.0);
    for (int y = 0; y < h; ++y) {
        EXPECT_EQ(out.Px(2, y)[0], 90);
        EXPECT_EQ(out.Px(7, y)[1], 145);  // halfway between 90 and 200
        EXPECT_EQ(out.Px(11, y)[2], 200);
        EXPECT_TRUE(out.PixelIs(w - 1, y, kFill));
    }
}

INSTANTIATE_TEST_SUITE_P(Shifts, PreciseRendering,
                         testing::Values(RenderCase{"None", 0, 0, Sampling::kBilinear},
                                         RenderCase{"NoneNearest", 0, 0, Sampling::kNearest},
                                         RenderCase{"NoneBicubic", 0, 0, Sampling::kBicubic},
                                         RenderCase{"HalfRight", 0.5, 0, Sampling::kBilinear},
                                         RenderCase{"HalfBoth", -0.5, 0.5, Sampling::kBilinear},
                                         RenderCase{"WholeLeftUp", -2, 3, Sampling::kBilinear},
                                         RenderCase{"WholeBicubic", 3, -1, Sampling::kBicubic},
                                         RenderCase{"HalfNearest", 1.5, -0.5, Sampling::kNearest}),
                         [](const testing::TestParamInfo<RenderCase>& info) { return info.param.name; });

}  // namespace
}  // namespace enginetest
