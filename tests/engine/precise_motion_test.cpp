// The precise mode's motion measurement: sub-pixel accuracy on frames of a
// known fractional motion, and robustness against a moving object.
#include "engine_test_support.h"

#include "internal/precisemath.h"
#include "internal/precisestabilizer.h"
#include "internal/rigidmotion.h"

#include <cmath>
#include <ostream>

namespace enginetest {
namespace {

constexpr double kRadiansPerDegree = vstab::kPi / 180.0;

struct KnownMotion {
    const char* name;
    double moveRight, moveDown, ccwDegrees;  // picture terms, as FillTexture takes them
    int coefficients;
    int quality;
};

void PrintTo(const KnownMotion& m, std::ostream* os) { *os << m.name; }

// FillTexture's motion in the engine's memory coordinates (rows upward)
// about the engine's centre ((W - 1) / 2, (H - 1) / 2): FillTexture turns
// about (W / 2, H / 2) of the picture, half a pixel away on each axis.
vstab::RigidMotion Expected(const KnownMotion& m) {
    const double a = m.ccwDegrees * kRadiansPerDegree;
    const double c = std::cos(a), s = std::sin(a);
    const double ox = -0.5, oy = 0.5;  // engine centre minus FillTexture's centre, memory coordinates
    vstab::RigidMotion r;
    r.angle = a;
    r.dx = m.moveRight + (c * ox - s * oy - ox);
    r.dy = -m.moveDown + (s * ox + c * oy - oy);
    return r;
}

Config PreciseConfig(int coefficients, int quality) {
    Config cfg;
    cfg.w = 320;
    cfg.h = 240;
    cfg.window = 4;
    cfg.coefficients = coefficients;
    cfg.quality = quality;
    cfg.mode = vstab::EngineSettings::kPrecise;
    return cfg;
}

// The motion the engine measures from `first` to `second`.
vstab::RigidMotion Measure(const Config& cfg, Frame first, Frame second) {
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, cfg));
    bool noOutput;
    EXPECT_TRUE(k.ProcessFrame(first.data(), &noOutput));
    EXPECT_TRUE(k.ProcessFrame(second.data(), &noOutput));
    EXPECT_NE(k.LastEstimate(), nullptr);
    return k.Extensions() ? k.Extensions()->LastMotion() : vstab::RigidMotion{};
}

class SubPixelMotion : public ::testing::TestWithParam<KnownMotion> {};

TEST_P(SubPixelMotion, IsMeasuredWithinAFiftiethOfAPixel) {
    const KnownMotion& m = GetParam();
    const Config cfg = PreciseConfig(m.coefficients, m.quality);
    Frame first(cfg.w, cfg.h), second(cfg.w, cfg.h);
    FillTexture(first);
    FillTexture(second, m.moveRight, m.moveDown, m.ccwDegrees);
    const vstab::RigidMotion measured = Measure(cfg, first, second);
    const vstab::RigidMotion expected = Expected(m);
    EXPECT_NEAR(measured.dx, expected.dx, 0.05);
    EXPECT_NEAR(measured.dy, expected.dy, 0.05);
    EXPECT_NEAR(measured.angle / kRadiansPerDegree, expected.angle / kRadiansPerDegree, 0.01);
}

constexpr int kT = CStabilizeVideoKernel::kTranslation;
constexpr int kR = CStabilizeVideoKernel::kTranslationRotation;

INSTANTIATE_TEST_SUITE_P(
    Motions, SubPixelMotion,
    testing::Values(KnownMotion{"Still", 0, 0, 0, kR, 0}, KnownMotion{"Tenths", 0.3, -0.7, 0, kT, 0},
                    KnownMotion{"Quarters", 2.25, 1.75, 0, kT, 0}, KnownMotion{"Large", -9.6, 6.3, 0, kT, 0},
                    KnownMotion{"HalfResolution", 1.35, -2.6, 0, kT, 2},
                    KnownMotion{"TurnLeft", 1.25, -0.4, 0.8, kR, 0}, KnownMotion{"TurnRight", -3.7, 2.2, -1.3, kR, 0},
                    KnownMotion{"TurnHalfResolution", 0.6, 4.1, 1.1, kR, 2}),
    [](const testing::TestParamInfo<KnownMotion>& info) { return info.param.name; });

// The background moves by (1.3, -0.6) picture pixels; a block of a texture
// of its own (as strong as the background's) covering a sixth of the frame
// moves by (7, 5).
TEST(PreciseMotion, AMovingBlockDoesNotDragTheEstimate) {
    const Config cfg = PreciseConfig(kR, 0);
    Frame first(cfg.w, cfg.h), second(cfg.w, cfg.h);
    FillTexture(first);
    FillTexture(second, 1.3, -0.6);
    const int left = 150, top = 60, size = 110;  // picture coordinates
    const auto block = [&](Frame& f, int shiftX, int shiftY) {
        for (int py = top + shiftY; py < top + shiftY + size; ++py) {
            for (int x = left + shiftX; x < left + shiftX + size; ++x) {
                // FillTexture's colours of another pattern.
                const double v = Texture(1.7 * (x - shiftX) + 11.0, 1.3 * (py - shiftY) - 5.0);
                const uint8_t b = static_cast<uint8_t>(std::lround(v));
                f.Set(x, f.h - 1 - py, b, static_cast<uint8_t>(std::lround(0.8 * v + 20.0)),
                      static_cast<uint8_t>(std::lround(255.0 - v)));
            }
        }
    };
    block(first, 0, 0);
    block(second, 7, 5);
    const vstab::RigidMotion measured = Measure(cfg, first, second);
    const vstab::RigidMotion expected = Expected(KnownMotion{"", 1.3, -0.6, 0, kR, 0});
    EXPECT_NEAR(measured.dx, expected.dx, 0.1);
    EXPECT_NEAR(measured.dy, expected.dy, 0.1);
    EXPECT_NEAR(measured.angle / kRadiansPerDegree, 0.0, 0.02);
}

// The records to a fraction of a pixel: in the precise mode the motion
// measured and the correction rendered before rounding (whose rounding the
// whole-pixel records are), in the classic mode those records themselves.
TEST(PreciseMotion, SubPixelRecordsAreTheUnroundedOnes) {
    for (const int mode : {vstab::EngineSettings::kPrecise, vstab::EngineSettings::kClassic}) {
        SCOPED_TRACE(mode);
        Config cfg = PreciseConfig(kT, 0);
        cfg.mode = mode;
        CStabilizeVideoKernel k;
        ASSERT_TRUE(Init(k, cfg));
        ::SubPixelMotion estimate, correction;
        for (int t = 0; t < 8; ++t) {
            Frame f(cfg.w, cfg.h);
            FillTexture(f, 0.35 * t * (t % 3), -0.6 * t);
            bool noOutput;
            ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
            ASSERT_EQ(k.LastSubPixelEstimate(estimate), k.LastEstimate() != nullptr);
            ASSERT_EQ(k.LastSubPixelCorrection(correction), k.LastCorrection() != nullptr);
            if (const MotionEstimate* e = k.LastEstimate()) {
                EXPECT_EQ(std::llround(estimate.dx), e->dx);
                EXPECT_EQ(std::llround(estimate.dy), e->dy);
                EXPECT_EQ(estimate.angle, e->angle);
                if (mode == vstab::EngineSettings::kPrecise) {
                    EXPECT_EQ(estimate.dx, k.Extensions()->LastMotion().dx);
                } else {
                    EXPECT_EQ(estimate.dx, e->dx);
                }
            }
            if (const MotionEstimate* c = k.LastCorrection()) {
                EXPECT_EQ(std::llround(correction.dx), c->dx);
                EXPECT_EQ(std::llround(correction.dy), c->dy);
                // The stream's first frame is rendered where it is (no frames before it to average).
                if (mode == vstab::EngineSettings::kPrecise && t > cfg.window / 2) {
                    EXPECT_NE(correction.dx, std::round(correction.dx));
                }
            }
        }
    }
}

// A frame too small for a second pyramid level is searched at full
// resolution: a shake that turns back (14 pixels right, then 14 back) is
// still found, far from the previous motion the search starts at.
TEST(PreciseMotion, ASmallFrameFollowsAShakeThatTurnsBack) {
    Config cfg = PreciseConfig(kT, 0);
    cfg.w = 160;
    cfg.h = 120;
    CStabilizeVideoKernel k;
    ASSERT_TRUE(Init(k, cfg));
    const double moves[] = {0.0, 14.0, 0.0, 14.0, 0.0};
    for (size_t i = 0; i < std::size(moves); ++i) {
        Frame f(cfg.w, cfg.h);
        FillTexture(f, moves[i], 0.0);
        bool noOutput;
        ASSERT_TRUE(k.ProcessFrame(f.data(), &noOutput));
        if (i == 0) continue;
        const vstab::RigidMotion expected = Expected(KnownMotion{"", moves[i] - moves[i - 1], 0, 0, kT, 0});
        EXPECT_NEAR(k.Extensions()->LastMotion().dx, expected.dx, 0.1) << "frame " << i;
        EXPECT_NEAR(k.Extensions()->LastMotion().dy, expected.dy, 0.1) << "frame " << i;
    }
}

// Only the region of interest is measured: the rest of the picture may move
// as it likes.
TEST(PreciseMotion, OnlyTheRegionOfInterestCounts) {
    Config cfg = PreciseConfig(kT, 0);
    cfg.fullRoi = false;
    cfg.roi = RECT{0, 0, 200, 240};  // picture coordinates: the left part
    Frame first(cfg.w, cfg.h), second(cfg.w, cfg.h), other(cfg.w, cfg.h);
    FillTexture(first);
    FillTexture(second, 0.8, 1.4);
    FillTexture(other, -5.0, 3.0);
    for (int y = 0; y < cfg.h; ++y)
        for (int x = 200; x < cfg.w; ++x) std::memcpy(second.Px(x, y), other.Px(x, y), 3);
    const vstab::RigidMotion measured = Measure(cfg, first, second);
    EXPECT_NEAR(measured.dx, 0.8, 0.05);
    EXPECT_NEAR(measured.dy, -1.4, 0.05);
}

}  // namespace
}  // namespace enginetest
