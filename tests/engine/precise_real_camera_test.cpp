// The precise mode on what real cameras do: a zoom (the similarity model), a
// scene cut, a flash, a motion that cannot be trusted, a camera at rest at
// the stream's ends, a large moving object.
#include "engine_test_support.h"

#include "internal/precisemath.h"
#include "internal/precisestabilizer.h"
#include "internal/precisepathsmoother.h"
#include "internal/rigidmotion.h"

#include <cmath>

namespace enginetest {
namespace {

using vstab::RigidMotion;

TEST(PreciseMath, LogarithmAndExponentialAgreeWithTheLibrary) {
    for (double x = 1e-6; x < 1e6; x *= 1.37) EXPECT_NEAR(vstab::LogOfPositive(x), std::log(x), 2e-15 * (1 + std::fabs(std::log(x)))) << x;
    EXPECT_EQ(vstab::LogOfPositive(1.0), 0.0);
    for (double x = -30.0; x <= 30.0; x += 0.37) EXPECT_NEAR(vstab::ExpOf(x) / std::exp(x), 1.0, 1e-12) << x;
    EXPECT_EQ(vstab::ExpOf(0.0), 1.0);
}

// Where a similarity takes a point, written out.
void Apply(const RigidMotion& m, double x, double y, double& outX, double& outY) {
    outX = m.scale * (std::cos(m.angle) * x - std::sin(m.angle) * y) + m.dx;
    outY = m.scale * (std::sin(m.angle) * x + std::cos(m.angle) * y) + m.dy;
}

TEST(RigidMotion, SimilaritiesComposeAndInvert) {
    const RigidMotion motions[] = {RigidMotion::FromAngleAndScale(0.1, 1.05, 3.0, -2.0),
                                   RigidMotion::FromAngleAndScale(-0.3, 0.9, -7.5, 1.25),
                                   RigidMotion::FromAngleAndScale(0.0, 1.25, 0.0, 4.0)};
    for (const RigidMotion& a : motions) {
        for (const RigidMotion& b : motions) {
            const RigidMotion ab = a.After(b);
            double bx, by, abx, aby, expectedX, expectedY;
            Apply(b, 11.0, -5.0, bx, by);
            Apply(a, bx, by, expectedX, expectedY);
            Apply(ab, 11.0, -5.0, abx, aby);
            EXPECT_NEAR(abx, expectedX, 1e-9);
            EXPECT_NEAR(aby, expectedY, 1e-9);
        }
        const RigidMotion identity = a.After(a.Inverse());
        EXPECT_NEAR(identity.scale, 1.0, 1e-12);
        EXPECT_NEAR(identity.dx, 0.0, 1e-9);
        EXPECT_NEAR(identity.dy, 0.0, 1e-9);
        EXPECT_NEAR(identity.angle, 0.0, 1e-12);
    }
}

// A hand-held shake: a different motion for every frame.
RigidMotion Shake(int t) {
    return RigidMotion::FromAngleAndScale(0.002 * ((t * 7) % 5 - 2), 1.0 + 0.003 * ((t * 3) % 4 - 1.5),
                                          2.0 * ((t * 5) % 7 - 3), -1.5 * ((t * 3) % 5 - 2));
}

vstab::MotionRecord Record(const RigidMotion& motion, bool cut = false, bool trusted = true) {
    vstab::MotionRecord r = vstab::MotionRecord::Frame(motion);
    r.cut = cut;
    r.trusted = trusted;
    return r;
}

void ExpectSameMotion(const RigidMotion& a, const RigidMotion& b, double tolerance) {
    EXPECT_NEAR(a.dx, b.dx, tolerance);
    EXPECT_NEAR(a.dy, b.dy, tolerance);
    EXPECT_NEAR(a.angle, b.angle, tolerance * 1e-3);
    EXPECT_NEAR(a.scale, b.scale, tolerance * 1e-3);
}

// The frames after a cut are smoothed as if their shot started the stream,
// those before it as if it ended there.
TEST(PrecisePathSmoother, ACutRestartsThePath) {
    const int window = 8, cutAt = 12, frames = 24;
    vstab::PrecisePathSmoother whole, first, second;
    for (vstab::PrecisePathSmoother* s : {&whole, &first, &second}) ASSERT_TRUE(s->Allocate(window, 2.0));
    for (int t = 0; t < frames + window; ++t) {
        const bool frame = t < frames;
        const vstab::MotionRecord record = frame ? Record(t == 0 ? RigidMotion{} : Shake(t), t == 0 || t == cutAt)
                                                 : vstab::MotionRecord::End();
        whole.Append(record);
        // The same two shots, each a stream of its own, drained at its end.
        if (t < cutAt) first.Append(record);
        if (t >= cutAt && t < cutAt + window) first.AppendEnd();
        if (t >= cutAt) second.Append(t == cutAt ? Record(RigidMotion{}, true) : record);
        if (whole.Count() < window + 1) continue;
        const int entry = window / 2, rendered = t - window / 2;
        if (rendered < 0 || rendered >= frames) continue;
        SCOPED_TRACE(rendered);
        const vstab::PrecisePathSmoother& alone = rendered < cutAt ? first : second;
        ExpectSameMotion(whole.Smoothed(entry), alone.Smoothed(alone.Count() - 1 - window / 2), 1e-9);
    }
}

// A camera at rest for the first frames and the last ones stays where it
// is there, whatever it does in between.
TEST(PrecisePathSmoother, ACameraAtRestAtTheEndsStaysAtRest) {
    const int window = 16, frames = 40, rest = 6;
    vstab::PrecisePathSmoother smoother;
    ASSERT_TRUE(smoother.Allocate(window, 4.0));
    const auto moving = [&](int t) { return t >= rest && t < frames - rest; };
    for (int t = 0; t < frames + window / 2; ++t) {
        if (t < frames)
            smoother.AppendFrame(moving(t) ? Shake(t) : RigidMotion{});
        else
            smoother.AppendEnd();
        const int rendered = t - window / 2;
        if (rendered < 0 || (rendered >= rest / 2 && rendered < frames - rest / 2)) continue;
        SCOPED_TRACE(rendered);
        ExpectSameMotion(smoother.Smoothed(smoother.Count() - 1 - window / 2), RigidMotion{}, 1e-12);
    }
}

// A hand-held camera, at rest or panning, in a stream of two shots: the
// frames nearest the stream's ends and the cut are steadied by the frames of
// their own shot (where a window cut to the same reach on both sides leaves
// them as shaky as the input), and the pan is kept.
struct ShotEndCase {
    const char* name;
    double panPx;    // per frame, in both shots
    double shakePx;  // the shake's amplitude
};

class ShotEnds : public testing::TestWithParam<ShotEndCase> {};

std::string ShotEndName(const testing::TestParamInfo<ShotEndCase>& info) {
    return CaseName(info.param.name, Field("pan", info.param.panPx), Field("shake", info.param.shakePx));
}

TEST_P(ShotEnds, AreSteadiedByTheirOwnShotAndKeepThePan) {
    const ShotEndCase c = GetParam();
    const int window = 32, cutAt = 40, frames = 80, end = 8;
    const double fps = 30.0, pi = 3.14159265358979;
    // A shake in the hand-shake band, different in each shot.
    const auto camera = [&](int t) {
        return c.panPx * t + c.shakePx * (std::sin(2 * pi * 3.1 * t / fps + (t < cutAt ? 0.3 : 2.1)) +
                                          0.5 * std::sin(2 * pi * 5.3 * t / fps + 1.0));
    };
    vstab::PrecisePathSmoother smoother;
    ASSERT_TRUE(smoother.Allocate(window, 0.25 * window));
    std::vector<double> steadied(frames);
    for (int t = 0; t < frames + window / 2; ++t) {
        if (t < frames)
            smoother.Append(
                Record(RigidMotion::FromAngle(0.0, t == 0 || t == cutAt ? 0.0 : camera(t) - camera(t - 1), 0.0),
                       t == 0 || t == cutAt));
        else
            smoother.AppendEnd();
        const int rendered = t - window / 2;
        if (rendered < 0) continue;
        // Where the output shows the scene, with the pan taken out.
        steadied[rendered] =
            camera(rendered) + smoother.Smoothed(smoother.Count() - 1 - window / 2).dx - c.panPx * rendered;
    }
    for (int first : {0, cutAt - end, cutAt, frames - end}) {
        for (int t = first + 1; t < first + end; ++t) {
            SCOPED_TRACE(t);
            EXPECT_LT(std::fabs(steadied[t] - steadied[t - 1]), 0.15 * c.shakePx);
        }
    }
    // The line through each shot's output, the pan taken out, is flat: no
    // slope is invented or lost (all the shake leaves of a short shot is a
    // small tilt).
    for (int first : {0, cutAt}) {
        double st = 0, sv = 0, stt = 0, stv = 0;
        for (int t = first; t < first + cutAt; ++t) {
            st += t;
            sv += steadied[t];
            stt += double(t) * t;
            stv += t * steadied[t];
        }
        const double slope = (cutAt * stv - st * sv) / (cutAt * stt - st * st);
        EXPECT_LT(std::fabs(slope), 0.02 * c.panPx + 0.015 * c.shakePx) << "shot from frame " << first;
    }
}

const ShotEndCase kShotEndCases[] = {
    {"AtRest", 0.0, 3.0},
    {"AtRestGentle", 0.0, 1.0},
    {"Panning", 2.0, 3.0},
    {"PanningSlowly", 0.5, 2.0},
};

INSTANTIATE_TEST_SUITE_P(PrecisePathSmoother, ShotEnds, testing::ValuesIn(kShotEndCases), ShotEndName);

// A pan of one pixel a frame with one wild motion that is marked untrusted:
// the path is the pan's, as if the motion had been measured right.
TEST(PrecisePathSmoother, AnUntrustedMotionTakesItsNeighbours) {
    const int window = 8;
    vstab::PrecisePathSmoother smoother;
    ASSERT_TRUE(smoother.Allocate(window, 2.0));
    const RigidMotion pan = RigidMotion::FromAngle(0.0, 1.0, 0.0);
    for (int t = 0; t < 30; ++t) {
        const bool wild = t == 15 || t == 16;
        smoother.Append(Record(wild ? RigidMotion::FromAngleAndScale(0.05, 1.1, 40.0, -25.0) : pan, t == 0, !wild));
        if (t < window) continue;
        SCOPED_TRACE(t);
        ExpectSameMotion(smoother.Smoothed(window / 2), RigidMotion{}, 1e-9);
    }
}

constexpr int kS = vstab::EngineSettings::kSimilarity;

Config PreciseConfig(int coefficients) {
    Config cfg;
    cfg.w = 320;
    cfg.h = 240;
    cfg.window = 4;
    cfg.coefficients = coefficients;
    cfg.quality = 0;
    cfg.mode = vstab::EngineSettings::kPrecise;
    return cfg;
}

// FillTexture's picture magnified `zoom` times about the engine's centre,
// its brightness b -> gain b + offset (clipped).
void FillZoomed(Frame& f, double zoom, double gain = 1.0, double offset = 0.0, double pattern = 1.0) {
    const double cx = (f.w - 1) / 2.0, cy = (f.h - 1) / 2.0;
    for (int row = 0; row < f.h; ++row) {
        const int py = f.h - 1 - row;
        for (int x = 0; x < f.w; ++x) {
            const double v = Texture(pattern * ((x - cx) / zoom + cx) + 17.0 * (pattern - 1),
                                     pattern * ((py - cy) / zoom + cy));
            const auto level = [&](double value) {
                return static_cast<uint8_t>(std::lround(std::clamp(gain * value + offset, 0.0, 255.0)));
            };
            f.Set(x, row, level(v), level(0.8 * v + 20.0), level(255.0 - v));
        }
    }
}

struct PairOutcome {
    RigidMotion motion;
    bool cut = false;
};

PairOutcome MeasurePair(const Config& cfg, const Frame& first, const Frame& second) {
    CStabilizeVideoKernel k;
    EXPECT_TRUE(Init(k, cfg));
    bool noOutput;
    EXPECT_TRUE(k.ProcessFrame(const_cast<uint8_t*>(first.data()), &noOutput));
    EXPECT_TRUE(k.ProcessFrame(const_cast<uint8_t*>(second.data()), &noOutput));
    PairOutcome outcome;
    outcome.cut = k.LastEstimateStartsShot();
    if (k.Extensions()) outcome.motion = k.Extensions()->LastMotion();
    return outcome;
}

TEST(PreciseMotion, TheSimilarityModelMeasuresAZoom) {
    for (const double zoom : {1.015, 0.97, 1.04}) {
        SCOPED_TRACE(zoom);
        Frame first(320, 240), second(320, 240);
        FillZoomed(first, 1.0);
        FillZoomed(second, zoom);
        const PairOutcome measured = MeasurePair(PreciseConfig(kS), first, second);
        EXPECT_NEAR(measured.motion.scale, zoom, 0.0005);
        EXPECT_NEAR(measured.motion.dx, 0.0, 0.05);
        EXPECT_NEAR(measured.motion.dy, 0.0, 0.05);
        EXPECT_FALSE(measured.cut);
    }
}

// A frame of another picture is a cut; the same picture flashed brighter,
// or faded, is not.
TEST(PreciseMotion, ACutIsFoundAndAFlashIsNot) {
    struct Case {
        const char* name;
        double gain, offset, pattern;
        bool cut;
    };
    const Case cases[] = {
        {"another picture", 1.0, 0.0, 1.9, true},
        {"flash", 1.5, 40.0, 1.0, false},
        {"fade", 0.6, 0.0, 1.0, false},
        {"same", 1.0, 0.0, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame first(320, 240), second(320, 240);
        FillZoomed(first, 1.0);
        FillZoomed(second, 1.0, c.gain, c.offset, c.pattern);
        const PairOutcome measured = MeasurePair(PreciseConfig(vstab::EngineSettings::kTranslationRotation), first, second);
        EXPECT_EQ(measured.cut, c.cut);
    }
}

// The estimator alone (MeasureFrame, the optimal path's first pass) marks
// the frames the planners must know about as ProcessFrame does: another
// picture (or none, a flat grey frame) starts a shot; a flash leaves the
// shot going on with a motion not to be trusted.
TEST(PreciseMotion, MeasureFrameMarksCutsAndUntrustedMotions) {
    struct Case {
        const char* name;
        double gain, offset, pattern;
        bool cut, trusted;
    };
    const Case cases[] = {
        {"another picture", 1.0, 0.0, 1.9, true, false},
        {"flat grey", 0.0, 128.0, 1.0, true, false},
        {"flash", 1.5, 40.0, 1.0, false, false},
        {"same", 1.0, 0.0, 1.0, false, true},
    };
    const Config cfg = PreciseConfig(vstab::EngineSettings::kTranslationRotation);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame first(320, 240), second(320, 240);
        FillZoomed(first, 1.0);
        FillZoomed(second, 1.0, c.gain, c.offset, c.pattern);
        CStabilizeVideoKernel k;
        ASSERT_TRUE(Init(k, cfg));
        SubPixelMotion motion;
        EXPECT_FALSE(k.MeasureFrame(first.data(), motion));
        ASSERT_TRUE(k.MeasureFrame(second.data(), motion));
        EXPECT_EQ(k.LastMeasureStartsShot(), c.cut);
        EXPECT_EQ(k.LastMeasureIsTrusted(), c.trusted);
        EXPECT_EQ(k.LastMeasureStartsShot(), MeasurePair(cfg, first, second).cut);
    }
}

// Grey texture (as bright in every channel) moved right and down.
void FillGrey(Frame& f, double moveRight, double moveDown) {
    for (int row = 0; row < f.h; ++row)
        for (int x = 0; x < f.w; ++x) {
            const uint8_t v = static_cast<uint8_t>(std::lround(Texture(x - moveRight, f.h - 1 - row - moveDown)));
            f.Set(x, row, v, v, v);
        }
}

// The background moves by (1.3, -0.6) picture pixels; an object of a
// texture of its own, as strong, covering 40 % of the frame moves by (6, 4).
TEST(PreciseMotion, AnObjectOfFortyPercentOfTheFrameDoesNotDragTheEstimate) {
    const Config cfg = PreciseConfig(vstab::EngineSettings::kTranslationRotation);
    Frame first(cfg.w, cfg.h), second(cfg.w, cfg.h);
    FillGrey(first, 0.0, 0.0);
    FillGrey(second, 1.3, -0.6);
    const int left = 40, top = 30, width = 200, height = 150;  // picture coordinates, 39 % of the frame
    const auto object = [&](Frame& f, int shiftX, int shiftY) {
        for (int py = top + shiftY; py < top + shiftY + height; ++py) {
            for (int x = left + shiftX; x < left + shiftX + width; ++x) {
                const uint8_t v = static_cast<uint8_t>(std::lround(Texture(1.3 * (x - shiftX) + 11.0, 1.2 * (py - shiftY) - 5.0)));
                f.Set(x, f.h - 1 - py, v, v, v);
            }
        }
    };
    object(first, 0, 0);
    object(second, 6, 4);
    const RigidMotion measured = MeasurePair(cfg, first, second).motion;
    // Memory coordinates (rows upward), about the engine's centre: FillTexture's
    // move, with no turn.
    EXPECT_NEAR(measured.dx, 1.3, 0.1);
    EXPECT_NEAR(measured.dy, 0.6, 0.1);
}

// A camera at rest before a nearly plain wall (the texture faded to a tenth of
// its contrast and stretched fourfold) with a strongly textured object 40 %
// of the frame high crossing it: the wall has far less gradient than the
// object, which must still not move the estimate.
struct PlainWallCase {
    const char* name;
    int objectRight, objectDown;  // the object's move between the frames, picture pixels
    int model;
};

void PrintTo(const PlainWallCase& c, std::ostream* os) { *os << c.name << " model " << c.model; }

std::string PlainWallCaseName(const testing::TestParamInfo<PlainWallCase>& info) {
    return CaseName(info.param.name, Field("model", info.param.model));
}

class PreciseStillCamera : public testing::TestWithParam<PlainWallCase> {};

void FillPlainWallWithObject(Frame& f, int objectLeft, int objectTop) {
    const int width = f.w * 2 / 5, height = f.h * 2 / 5;
    for (int py = 0; py < f.h; ++py) {
        for (int x = 0; x < f.w; ++x) {
            const bool onObject =
                x >= objectLeft && x < objectLeft + width && py >= objectTop && py < objectTop + height;
            const double v = onObject ? Texture(1.3 * (x - objectLeft) + 11.0, 1.2 * (py - objectTop) - 5.0)
                                      : 128.0 + 0.1 * (Texture(x / 4.0, py / 4.0) - 128.0);
            const uint8_t level = static_cast<uint8_t>(std::lround(v));
            f.Set(x, f.h - 1 - py, level, level, level);
        }
    }
}

TEST_P(PreciseStillCamera, AnObjectCrossingAPlainWallLeavesNoMotion) {
    const PlainWallCase& c = GetParam();
    const Config cfg = PreciseConfig(c.model);
    Frame first(cfg.w, cfg.h), second(cfg.w, cfg.h);
    const int left = cfg.w / 4, top = cfg.h * 2 / 5;
    FillPlainWallWithObject(first, left, top);
    FillPlainWallWithObject(second, left + c.objectRight, top + c.objectDown);
    const PairOutcome measured = MeasurePair(cfg, first, second);
    EXPECT_NEAR(measured.motion.dx, 0.0, 0.05);
    EXPECT_NEAR(measured.motion.dy, 0.0, 0.05);
    EXPECT_NEAR(measured.motion.angle, 0.0, 1e-4);
    EXPECT_NEAR(measured.motion.scale, 1.0, 1e-4);
    EXPECT_FALSE(measured.cut);
}

INSTANTIATE_TEST_SUITE_P(PlainWall, PreciseStillCamera,
                         testing::Values(PlainWallCase{"right6", 6, 0, vstab::EngineSettings::kTranslation},
                                         PlainWallCase{"right6", 6, 0, vstab::EngineSettings::kSimilarity},
                                         PlainWallCase{"leftdown3", -3, 2, vstab::EngineSettings::kTranslationRotation},
                                         PlainWallCase{"down9", 0, 9, vstab::EngineSettings::kSimilarity}),
                         PlainWallCaseName);

}  // namespace
}  // namespace enginetest
