// The precise mode's rolling shutter: frames whose rows are exposed one
// after another (the top row first), made from a scene of known motion.
#include "engine_test_support.h"

#include "internal/kerneltable.h"
#include "internal/preciseestimator.h"
#include "internal/precisestabilizer.h"
#include "internal/rollingshutter.h"

#include "framelayout.h"

#include <cmath>
#include <functional>
#include <ostream>
#include <vector>

namespace enginetest {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kW = 320, kH = 240;

// The camera's horizontal and vertical position (pixels the scene has moved
// right and down on the screen) at time t in frames.
using CameraPath = std::function<void(double t, double& right, double& down)>;

// Frame n of `path` with the rows read out over `readout` frame intervals:
// picture row p shows the scene at n + readout (p - (H - 1) / 2) / H.
void FillRollingFrame(Frame& f, const CameraPath& path, int n, double readout,
                      const std::function<double(double, double)>& scene) {
    for (int row = 0; row < f.h; ++row) {
        const int py = f.h - 1 - row;
        double right, down;
        path(n + readout * (py - 0.5 * (f.h - 1)) / f.h, right, down);
        for (int x = 0; x < f.w; ++x) {
            const double v = scene(x - right, py - down);
            const uint8_t g = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
            f.Set(x, row, g, g, g);
        }
    }
}

double TexturedScene(double x, double y) { return Texture(x, y); }

// Pairs whose second frame's rows moved by (right, down) + (slopeRight,
// slopeDown) times their time from the middle row, the first frame still.
struct SlopeCase {
    double right, down, slopeRight, slopeDown;
};
void PrintTo(const SlopeCase& c, std::ostream* os) { *os << c.slopeRight << "," << c.slopeDown; }

class BandFitOfShearedPairs : public ::testing::TestWithParam<SlopeCase> {};

// The bands of rows give the line the rows moved along: its slope is the
// shear, its middle the frame centre's motion (which the global fit, taking
// part of the shear for a turn, misses).
TEST_P(BandFitOfShearedPairs, FindsTheShearAndTheMiddleRowsMotion) {
    const SlopeCase c = GetParam();
    vstab::PreciseMotionEstimator estimator;
    ASSERT_TRUE(estimator.Allocate(kW, kH, RECT{0, 0, kW, kH}, vstab::EngineSettings::kTranslationRotation, 0,
                                   vstab::KernelTableFor(vstab::KernelTier::kScalar)));
    estimator.MeasureBands(true);
    const CameraPath path = [&](double t, double& right, double& down) {
        const bool second = t > 0.5;
        const double rowTime = second ? t - 1.0 : t;
        right = second ? c.right + c.slopeRight * rowTime : 0.0;
        down = second ? c.down + c.slopeDown * rowTime : 0.0;
    };
    Frame first(kW, kH), second(kW, kH);
    FillRollingFrame(first, path, 0, 1.0, TexturedScene);
    FillRollingFrame(second, path, 1, 1.0, TexturedScene);
    vstab::RigidMotion motion;
    estimator.Push(first.data(), first.stride, motion);
    ASSERT_TRUE(estimator.Push(second.data(), second.stride, motion));
    vstab::BandFit bands;
    ASSERT_TRUE(estimator.LastBands(bands));
    // Memory rows run bottom-up: down on the screen is -y.
    EXPECT_NEAR(bands.slope.x, c.slopeRight, 0.15);
    EXPECT_NEAR(bands.slope.y, -c.slopeDown, 0.15);
    EXPECT_NEAR(bands.slope.angle, 0.0, 2e-3);
    const vstab::RigidMotion middle = vstab::MiddleRowMotion(motion, bands);
    EXPECT_NEAR(middle.dx, c.right, 0.08);
    EXPECT_NEAR(middle.dy, -c.down, 0.08);
    EXPECT_NEAR(middle.angle, 0.0, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Shears, BandFitOfShearedPairs,
                         ::testing::Values(SlopeCase{2.0, 1.0, 4.0, 0.0}, SlopeCase{-1.5, 0.5, 0.0, 3.0},
                                           SlopeCase{1.0, -2.0, -3.0, 2.0}),
                         [](const ::testing::TestParamInfo<SlopeCase>& info) {
                             return CaseName(Field("right", info.param.slopeRight),
                                             Field("down", info.param.slopeDown));
                         });

// A camera shaking sideways and up and down: the readout measured over the
// stream is the one the frames were made with, and none for a global
// shutter.
class ReadoutFromShake : public ::testing::TestWithParam<double> {};

TEST_P(ReadoutFromShake, IsMeasuredFromTheBands) {
    const double readout = GetParam();
    vstab::PreciseMotionEstimator estimator;
    ASSERT_TRUE(estimator.Allocate(kW, kH, RECT{0, 0, kW, kH}, vstab::EngineSettings::kTranslationRotation, 0,
                                   vstab::KernelTableFor(vstab::KernelTier::kScalar)));
    estimator.MeasureBands(true);
    vstab::RollingShutter shutter;
    ASSERT_TRUE(shutter.Configure(kW, kH, vstab::EngineSettings::kReadoutAuto, 8));
    const CameraPath shake = [](double t, double& right, double& down) {
        right = 6.0 * std::sin(2 * kPi * t / 5.3) + 2.0 * std::sin(2 * kPi * t / 3.1);
        down = 4.0 * std::sin(2 * kPi * t / 4.4 + 1.0);
    };
    Frame frame(kW, kH);
    for (int n = 0; n < 60; ++n) {
        FillRollingFrame(frame, shake, n, readout, TexturedScene);
        vstab::RigidMotion motion;
        if (!estimator.Push(frame.data(), frame.stride, motion)) {
            shutter.Append(motion, false, nullptr);
            continue;
        }
        vstab::BandFit bands;
        const bool banded = estimator.LastBands(bands);
        shutter.Append(banded ? vstab::MiddleRowMotion(motion, bands) : motion, true, banded ? &bands : nullptr);
    }
    EXPECT_NEAR(shutter.Readout(), readout, 0.08);
}

INSTANTIATE_TEST_SUITE_P(Readouts, ReadoutFromShake, ::testing::Values(0.0, 0.4, 0.8),
                         [](const ::testing::TestParamInfo<double>& info) { return Field("readout", info.param); });

// The scene of the straight-edge test: a vertical edge of 120 grey levels,
// two pixels wide, at x = 0, in a texture of low contrast that fades out
// near it (so that the edge's own column is the same on every row).
double EdgeScene(double x, double y) {
    const double edge = std::clamp(0.5 + x / 2.0, 0.0, 1.0);
    const double texture = 0.3 * std::min(1.0, std::fabs(x) / 8.0);
    return 60.0 + texture * (Texture(x, y) - 128.0) + 120.0 * edge;
}

// The edge's column on a memory row: where the row first crosses 120.
double EdgeColumn(const Frame& f, int row) {
    for (int x = 1; x < f.w; ++x) {
        const double a = f.Px(x - 1, row)[1], b = f.Px(x, row)[1];
        if (a < 120.0 && b >= 120.0) return x - 1 + (120.0 - a) / (b - a);
    }
    return -1.0;
}

// The spread of the edge's column over the middle rows of the output.
double EdgeLean(int rollingShutter) {
    CStabilizeVideoKernel engine;
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(kW, kH);
    s.mode = vstab::EngineSettings::kPrecise;
    s.window = 16;
    s.quality = 0;
    s.rollingShutter = rollingShutter;
    if (!engine.Initialize(s)) return -1.0;
    // A steady pan to the right: each frame leans by readout x speed.
    const double speed = 4.0, readout = 0.75;
    const CameraPath pan = [&](double t, double& right, double& down) {
        right = 60.0 + speed * t;
        down = 0.0;
    };
    Frame in(kW, kH), out(kW, kH);
    double lean = 0.0;
    for (int n = 0; n < 40; ++n) {
        FillRollingFrame(in, pan, n, readout, EdgeScene);
        bool noOutput = true;
        out.CopyFrom(in);
        engine.ProcessFrame(out.data(), &noOutput);
        if (noOutput || n < 20) continue;
        double lowest = 1e9, highest = -1e9;
        for (int row = kH / 6; row < kH - kH / 6; ++row) {
            const double x = EdgeColumn(out, row);
            lowest = std::min(lowest, x);
            highest = std::max(highest, x);
        }
        lean = std::max(lean, highest - lowest);
    }
    return lean;
}

// Straight lines stay straight: the edge leans by the readout's share of
// the pan without the correction, hardly at all with it.
TEST(RollingShutterRender, StraightEdgeStaysStraight) {
    const double uncorrected = EdgeLean(0);
    EXPECT_GT(uncorrected, 1.5);
    EXPECT_LT(EdgeLean(75), 0.25);
}

// The other formats' samples of a frame, addressed by component (0 the
// luma, or blue; 1 a chroma, or green) and sample (i, j) in picture
// coordinates (row 0 at the top), as their layouts define them.
class PlanarFrame {
public:
    PlanarFrame(vstab::PixelFormat format, int w, int h)
        : layout(vstab::FrameLayout::Packed(format, w, h)), bytes(layout.size) {}
    int ShiftX(int c) const { return c == 0 ? 0 : vstab::FrameLayout::ChromaShiftX(layout.format); }
    int ShiftY(int c) const { return c == 0 ? 0 : vstab::FrameLayout::ChromaShiftY(layout.format); }
    uint8_t& At(int c, int i, int j) {
        const vstab::FramePlane& y = layout.planes[0];
        switch (layout.format) {
            case vstab::PixelFormat::kBgr32:
                return bytes[y.offset + (layout.height - 1 - j) * y.pitch + 4 * i + c];
            case vstab::PixelFormat::kYuy2:
                return bytes[y.offset + j * y.pitch + (c == 0 ? 2 * i : 4 * i + 1)];
            case vstab::PixelFormat::kNv12:
                return c == 0 ? bytes[y.offset + j * y.pitch + i]
                              : bytes[layout.planes[1].offset + j * layout.planes[1].pitch + 2 * i];
            default:
                return c == 0 ? bytes[y.offset + j * y.pitch + i]
                              : bytes[layout.planes[1].offset + j * layout.planes[1].pitch + i];
        }
    }
    // Sample (i, j)'s place on the luma grid: chroma co-sited horizontally,
    // between its two luma rows in 4:2:0.
    double LumaY(int c, int j) const { return ShiftY(c) ? 2 * j + 0.5 : j; }

    vstab::FrameLayout layout;
    std::vector<uint8_t> bytes;
};

void FillRollingPlanes(PlanarFrame& f, const CameraPath& path, int n, double readout) {
    const int w = f.layout.width, h = f.layout.height;
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < h >> f.ShiftY(c); ++j) {
            const double y = f.LumaY(c, j);
            double right, down;
            path(n + readout * (y - 0.5 * (h - 1)) / h, right, down);
            for (int i = 0; i < w >> f.ShiftX(c); ++i)
                f.At(c, i, j) = static_cast<uint8_t>(std::lround(EdgeScene((i << f.ShiftX(c)) - right, y - down)));
        }
}

// Where component c's row j first crosses 120, in luma pixels.
double PlanarEdgeColumn(PlanarFrame& f, int c, int j) {
    for (int i = 1; i < f.layout.width >> f.ShiftX(c); ++i) {
        const double a = f.At(c, i - 1, j), b = f.At(c, i, j);
        if (a < 120.0 && b >= 120.0) return (i - 1 + (120.0 - a) / (b - a)) * (1 << f.ShiftX(c));
    }
    return -1.0;
}

struct PlanarCase {
    const char* name;
    vstab::PixelFormat format;
};
void PrintTo(const PlanarCase& c, std::ostream* os) { *os << c.name; }

class RollingShutterFormats : public ::testing::TestWithParam<PlanarCase> {};

// Every format the precise mode takes straightens the edge, and the chroma
// (or the second colour) keeps the correction of its luma rows: its edge
// lies where the luma's does on the same rows.
TEST_P(RollingShutterFormats, ChromaRowsFollowTheirLumaRows) {
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(kW, kH);
    s.format = GetParam().format;
    s.mode = vstab::EngineSettings::kPrecise;
    s.window = 16;
    s.quality = 0;
    s.rollingShutter = 75;
    CStabilizeVideoKernel engine;
    ASSERT_TRUE(engine.Initialize(s));
    const CameraPath pan = [](double t, double& right, double& down) {
        right = 60.0 + 4.0 * t;
        down = 0.0;
    };
    PlanarFrame frame(s.format, kW, kH);
    int checked = 0;
    for (int n = 0; n < 30; ++n) {
        FillRollingPlanes(frame, pan, n, 0.75);
        bool noOutput = true;
        engine.ProcessFrame(frame.bytes.data(), &noOutput);
        if (noOutput || n < 20) continue;
        double lowest = 1e9, highest = -1e9;
        for (int j = kH / 6; j < kH - kH / 6; ++j) {
            const double x = PlanarEdgeColumn(frame, 0, j);
            lowest = std::min(lowest, x);
            highest = std::max(highest, x);
        }
        EXPECT_LT(highest - lowest, 0.3) << "frame " << n;
        const int shift = frame.ShiftY(1);
        for (int j = (kH / 6) >> shift; j < (kH - kH / 6) >> shift; ++j) {
            const double luma = PlanarEdgeColumn(frame, 0, j << shift);
            EXPECT_NEAR(PlanarEdgeColumn(frame, 1, j), luma, 0.5) << "frame " << n << " row " << j;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, RollingShutterFormats,
                         ::testing::Values(PlanarCase{"Bgr32", vstab::PixelFormat::kBgr32},
                                           PlanarCase{"Nv12", vstab::PixelFormat::kNv12},
                                           PlanarCase{"I420", vstab::PixelFormat::kI420},
                                           PlanarCase{"Yuy2", vstab::PixelFormat::kYuy2}),
                         [](const ::testing::TestParamInfo<PlanarCase>& info) { return info.param.name; });

// Readouts the engine takes, and those it refuses as it does other bad settings.
struct ReadoutSetting {
    int value;
    bool accepted;
};
void PrintTo(const ReadoutSetting& c, std::ostream* os) { *os << c.value; }

class RollingShutterSetting : public ::testing::TestWithParam<ReadoutSetting> {};

TEST_P(RollingShutterSetting, InitializeTakesOnlyTheRange) {
    for (int mode : {vstab::EngineSettings::kClassic, vstab::EngineSettings::kPrecise}) {
        CStabilizeVideoKernel engine;
        vstab::EngineSettings s = vstab::EngineSettings::ForFrame(64, 48);
        s.mode = mode;
        s.rollingShutter = GetParam().value;
        EXPECT_EQ(engine.Initialize(s), GetParam().accepted) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Values, RollingShutterSetting,
                         ::testing::Values(ReadoutSetting{-2, false}, ReadoutSetting{-1, true}, ReadoutSetting{0, true},
                                           ReadoutSetting{1, true}, ReadoutSetting{100, true},
                                           ReadoutSetting{101, false}),
                         [](const ::testing::TestParamInfo<ReadoutSetting>& info) {
                             return Field("percent", info.param.value);
                         });

// The classic mode ignores the readout: the same bytes as without it.
TEST(RollingShutterSetting, ClassicModeIgnoresIt) {
    Frame in(kW, kH), withIt(kW, kH), without(kW, kH);
    CStabilizeVideoKernel a, b;
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(kW, kH);
    s.window = 8;
    ASSERT_TRUE(b.Initialize(s));
    s.rollingShutter = 80;
    ASSERT_TRUE(a.Initialize(s));
    for (int n = 0; n < 12; ++n) {
        FillTexture(in, 1.5 * std::sin(n), std::cos(1.3 * n));
        bool noA = true, noB = true;
        withIt.CopyFrom(in);
        without.CopyFrom(in);
        a.ProcessFrame(withIt.data(), &noA);
        b.ProcessFrame(without.data(), &noB);
        ASSERT_EQ(noA, noB);
        if (!noA) {
            EXPECT_TRUE(withIt.SamePixels(without)) << n;
        }
    }
}

}  // namespace
}  // namespace enginetest
