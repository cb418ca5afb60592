// The automatic zoom: on a shaky stream no output pixel shows the uncovered
// border while the zoom needed stays under the cap, and the zoom changes by
// at most 0.2 % from one frame to the next; at the cap the border is filled.
#include "engine_test_support.h"

#include "internal/precisestabilizer.h"
#include "internal/zoomplanner.h"

#include <cmath>
#include <ostream>
#include <random>

namespace enginetest {
namespace {

constexpr uint8_t kMagenta[3] = {255, 0, 255};  // never part of FillTexture's colours

struct ZoomCase {
    const char* name;
    int mode;
    int coefficients;
    int clipping;
    int maxZoomPercent;
    bool borderExpected;  // the cap is below the zoom the shake needs
    int latency = vstab::EngineSettings::kHalfWindow;
};

void PrintTo(const ZoomCase& c, std::ostream* os) { *os << c.name; }

struct ZoomRun {
    int borderFrames = 0;
    int frames = 0;
    double largestStep = 1.0;  // the largest frame-to-frame zoom ratio, up or down
    double largestZoom = 1.0;
};

int CountFill(const Frame& f, int w, int h) {
    int n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) n += f.PixelIs(x, y, kMagenta);
    return n;
}

ZoomRun RunShakyStream(const ZoomCase& c) {
    Config cfg;
    cfg.w = 200;
    cfg.h = 150;
    cfg.window = 16;
    cfg.fill = kMagenta;
    cfg.mode = c.mode;
    cfg.coefficients = c.coefficients;
    cfg.clipping = c.clipping;
    cfg.mx = c.clipping == CStabilizeVideoKernel::kOutline ? 0 : 3;
    cfg.my = c.clipping == CStabilizeVideoKernel::kOutline ? 0 : 2;
    cfg.autoZoom = true;
    cfg.maxZoomPercent = c.maxZoomPercent;
    cfg.latency = c.latency;
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, cfg));
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> shake(-4.0, 4.0), turn(-0.8, 0.8);
    ZoomRun run;
    double previous = 0.0;
    const auto take = [&](const Frame& f) {
        const double zoom = k.Extensions()->LastZoom();
        if (previous > 0.0) run.largestStep = std::max({run.largestStep, zoom / previous, previous / zoom});
        previous = zoom;
        run.largestZoom = std::max(run.largestZoom, zoom);
        run.borderFrames += CountFill(f, k.OutputWidth(), k.OutputHeight()) > 0;
        ++run.frames;
    };
    for (int t = 0; t < 60; ++t) {
        Frame f(cfg.w, cfg.h);
        const double angle = c.coefficients == CStabilizeVideoKernel::kTranslation ? 0.0 : turn(rng);
        FillTexture(f, shake(rng) + 0.8 * t, shake(rng), angle);
        bool noOutput = false;
        EXPECT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) take(f);
    }
    for (;;) {
        Frame f(cfg.w, cfg.h);
        bool noOutput = false;
        EXPECT_TRUE(k.DrainFrame(f.data(), &noOutput));
        if (noOutput) break;
        take(f);
    }
    return run;
}

class AutoZoom : public ::testing::TestWithParam<ZoomCase> {};

TEST_P(AutoZoom, KeepsTheBorderOutAndChangesSmoothly) {
    const ZoomCase& c = GetParam();
    const ZoomRun run = RunShakyStream(c);
    EXPECT_EQ(run.frames, 60);
    EXPECT_LE(run.largestStep, 1.002);
    EXPECT_LE(run.largestZoom, c.maxZoomPercent / 100.0 + 1e-12);
    if (c.borderExpected) {
        EXPECT_GT(run.borderFrames, 0);
    } else {
        EXPECT_EQ(run.borderFrames, 0);
        EXPECT_GT(run.largestZoom, 1.01);
    }
}

constexpr int kP = vstab::EngineSettings::kPrecise;
constexpr int kC = vstab::EngineSettings::kClassic;
constexpr int kT = CStabilizeVideoKernel::kTranslation;
constexpr int kR = CStabilizeVideoKernel::kTranslationRotation;
constexpr int kOutline = CStabilizeVideoKernel::kOutline;
constexpr int kCrop = CStabilizeVideoKernel::kCrop;
constexpr int kStretch = CStabilizeVideoKernel::kCropAndStretch;

INSTANTIATE_TEST_SUITE_P(Cases, AutoZoom,
                         testing::Values(ZoomCase{"PreciseRotation", kP, kR, kOutline, 150, false},
                                         ZoomCase{"PreciseTranslation", kP, kT, kOutline, 150, false},
                                         ZoomCase{"PreciseCrop", kP, kR, kCrop, 150, false},
                                         ZoomCase{"PreciseStretch", kP, kR, kStretch, 150, false},
                                         ZoomCase{"ClassicRotation", kC, kR, kOutline, 150, false},
                                         ZoomCase{"PreciseCapped", kP, kR, kOutline, 100, true},
                                         // The live planner's path yields where the zoom falls short.
                                         ZoomCase{"LiveLatency0", kP, kR, kOutline, 150, false, 0},
                                         ZoomCase{"LiveLatency2Crop", kP, kR, kCrop, 150, false, 2},
                                         ZoomCase{"LiveLatency4Translation", kP, kT, kOutline, 150, false, 4}),
                         [](const testing::TestParamInfo<ZoomCase>& info) { return info.param.name; });

// Without the automatic zoom the precise mode renders at zoom 1.
TEST(AutoZoomOff, PreciseRendersUnzoomed) {
    Config cfg;
    cfg.w = 96;
    cfg.h = 64;
    cfg.mode = kP;
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    for (int t = 0; t < 6; ++t) {
        Frame f(cfg.w, cfg.h);
        FillTexture(f, 2.0 * (t % 2), 0.0);
        bool noOutput = false;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (!noOutput) {
            EXPECT_EQ(k.Extensions()->LastZoom(), 1.0);
        }
    }
}

// Bursts of shake 40 frames apart, each needing 1 % for a few frames, seen
// 8 frames ahead: the zoom covers every frame, and with the precise mode's
// slow fall it swings up and down far less between the bursts.
struct ZoomTravel {
    double upAndDown = 0.0;  // the sum of |ln(step)| over the frames
    bool covered = true;
};

ZoomTravel RunBursts(double maxFall) {
    vstab::ZoomPlanner planner;
    planner.Configure(200, 150, RECT{0, 0, 200, 150}, 1.0, 1.5);
    planner.SetMaxFall(maxFall);
    constexpr int kAhead = 8, kFrames = 200;
    const auto need = [](int t) { return t % 40 >= 20 && t % 40 < 25 ? 1.01 : 1.0; };
    ZoomTravel travel;
    double previous = 0.0;
    for (int t = 0; t < kFrames; ++t) {
        double needs[kAhead + 1];
        for (int d = 0; d <= kAhead; ++d) needs[d] = need(t + d);
        const double zoom = planner.Next(needs, kAhead + 1);
        travel.covered = travel.covered && zoom >= need(t);
        if (previous > 0.0) travel.upAndDown += std::fabs(std::log(zoom / previous));
        previous = zoom;
    }
    return travel;
}

TEST(ZoomPlanner, ThePreciseFallSwingsLessBetweenBurstsOfShake) {
    const ZoomTravel steady = RunBursts(vstab::ZoomPlanner::kSteadyFall);
    const ZoomTravel classic = RunBursts(vstab::ZoomPlanner::kMaxFall);
    EXPECT_TRUE(steady.covered);
    EXPECT_TRUE(classic.covered);
    EXPECT_LT(steady.upAndDown, 0.5 * classic.upAndDown);
}

}  // namespace
}  // namespace enginetest
