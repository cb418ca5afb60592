// Shake figures and camera paths from the engine's estimates and corrections.
#include "shakemeter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

MotionEstimate Motion(int dx, int dy, double angle = 0.0) {
    MotionEstimate m;
    m.dx = dx;
    m.dy = dy;
    m.angle = angle;
    return m;
}

// Feeds estimates and corrections frame by frame, as the file mode does.
ShakeMeter Meter(const std::vector<MotionEstimate>& estimates, const std::vector<MotionEstimate>& corrections) {
    ShakeMeter meter;
    meter.StartRun(0);
    for (size_t f = 0; f < estimates.size(); ++f) meter.AddEstimate(static_cast<int64_t>(f), &estimates[f]);
    for (size_t f = 0; f < corrections.size(); ++f) meter.AddCorrection(static_cast<int64_t>(f), &corrections[f]);
    return meter;
}

TEST(ShakeMeter, AFullCorrectionLeavesNoResidualMotion) {
    // The picture jumps +3, -3, +3 along x; correcting by the negated path
    // (0, -3, 0, -3) holds it still.
    const ShakeMeter meter = Meter({Motion(0, 0), Motion(3, 0), Motion(-3, 0), Motion(3, 0)},
                                   {Motion(0, 0), Motion(-3, 0), Motion(0, 0), Motion(-3, 0)});
    const ShakeMeter::Figures f = meter.Measure();
    EXPECT_EQ(f.frames, 3);
    EXPECT_DOUBLE_EQ(f.before, 3.0);
    EXPECT_DOUBLE_EQ(f.after, 0.0);
}

// The precise mode's records keep their fractions: a shake of 0.4 px a
// frame, corrected exactly, leaves nothing (rounded, it would vanish before
// and after alike).
TEST(ShakeMeter, SubPixelRecordsKeepTheirFractions) {
    ShakeMeter meter;
    meter.StartRun(0);
    const SubPixelMotion estimates[] = {{0, 0, 0}, {0.4, -0.3, 0.01}, {-0.4, 0.3, -0.01}};
    const SubPixelMotion corrections[] = {{0, 0, 0}, {-0.4, 0.3, 0.01}, {0, 0, 0}};
    for (int f = 0; f < 3; ++f) {
        meter.AddSubPixelEstimate(f, &estimates[f]);
        meter.AddSubPixelCorrection(f, &corrections[f]);
    }
    const ShakeMeter::Figures f = meter.Measure();
    EXPECT_EQ(f.frames, 2);
    EXPECT_DOUBLE_EQ(f.before, 0.5);
    EXPECT_NEAR(f.after, 0.0, 1e-12);
    EXPECT_NEAR(f.angleAfter, 0.0, 1e-12);
    EXPECT_NEAR(meter.SmoothedPath()[1].y, 0.0, 1e-12);
}

TEST(ShakeMeter, NoCorrectionLeavesTheMotionAsItWas) {
    const ShakeMeter meter =
        Meter({Motion(0, 0), Motion(3, 4), Motion(0, 0)}, {Motion(0, 0), Motion(0, 0), Motion(0, 0)});
    const ShakeMeter::Figures f = meter.Measure();
    EXPECT_EQ(f.frames, 2);
    EXPECT_DOUBLE_EQ(f.before, std::sqrt(25.0 / 2));
    EXPECT_DOUBLE_EQ(f.after, f.before);
}

TEST(ShakeMeter, AnglesAreCorrectedWithTheOppositeSign) {
    const ShakeMeter meter = Meter({Motion(0, 0, 0), Motion(0, 0, 0.5), Motion(0, 0, -0.5)},
                                   {Motion(0, 0, 0), Motion(0, 0, 0.5), Motion(0, 0, 0)});
    const ShakeMeter::Figures f = meter.Measure();
    EXPECT_DOUBLE_EQ(f.angleBefore, 0.5);
    EXPECT_DOUBLE_EQ(f.angleAfter, 0.0);
}

TEST(ShakeMeter, FramesWithoutBothRecordsAreLeftOut) {
    ShakeMeter meter;
    const MotionEstimate big = Motion(10, 0), small = Motion(1, 0), none = Motion(0, 0);
    meter.StartRun(0);
    for (int f = 0; f < 4; ++f) meter.AddCorrection(f, &none);
    meter.AddEstimate(0, &big);  // a run's first frame has no predecessor
    meter.AddEstimate(1, &small);
    meter.AddEstimate(2, nullptr);
    meter.StartRun(3);  // restarted engine: its first estimate does not count
    meter.AddEstimate(3, &big);
    const ShakeMeter::Figures f = meter.Measure();
    EXPECT_EQ(f.frames, 1);
    EXPECT_DOUBLE_EQ(f.before, 1.0);
}

TEST(ShakeMeter, PathsAreInPictureCoordinates) {
    // Engine dy runs up the picture: +2 rows is 2 pixels up, y -2.
    const ShakeMeter meter = Meter({Motion(0, 0), Motion(1, 2), Motion(1, 2)},
                                   {Motion(0, 0), Motion(-1, -2), Motion(0, 0, 0.25)});
    const std::vector<ShakeMeter::PathPoint> measured = meter.MeasuredPath();
    const std::vector<ShakeMeter::PathPoint> smoothed = meter.SmoothedPath();
    ASSERT_EQ(measured.size(), 3u);
    EXPECT_DOUBLE_EQ(measured[2].x, 2.0);
    EXPECT_DOUBLE_EQ(measured[2].y, -4.0);
    EXPECT_DOUBLE_EQ(smoothed[1].x, 0.0);
    EXPECT_DOUBLE_EQ(smoothed[1].y, 0.0);
    EXPECT_DOUBLE_EQ(smoothed[2].angle, -0.25);
}

TEST(ShakeMeter, NoEstimatesGiveNoFigures) {
    ShakeMeter meter;
    EXPECT_EQ(meter.Measure().frames, 0);
    EXPECT_TRUE(meter.MeasuredPath().empty());
}

// The summary's figure: a pan is intended motion, not shake.
TEST(ShakeMeterJitter, ASteadyPanIsNoShake) {
    std::vector<MotionEstimate> pan(60, Motion(2, 1)), none(60, Motion(0, 0));
    const ShakeMeter::Figures f = Meter(pan, none).MeasureJitter();
    EXPECT_EQ(f.frames, 60 - 2 * ShakeMeter::kJitterEdgeFrames);
    EXPECT_NEAR(f.before, 0.0, 1e-9);
    EXPECT_NEAR(f.after, 0.0, 1e-9);
    EXPECT_GT(Meter(pan, none).Measure().before, 2.0);  // the frame-to-frame figure counts the pan
}

TEST(ShakeMeterJitter, ShakeOnAPanIsMeasuredAndItsCorrectionRemovesIt) {
    // The camera pans 2 px a frame and the picture sits 1 px right and left
    // of the pan on alternate frames; the corrections take the offset out.
    std::vector<MotionEstimate> estimates, corrections, none;
    for (int f = 0; f < 60; ++f) {
        const int offset = f % 2 ? 1 : -1, previous = f == 0 ? 0 : (f - 1) % 2 ? 1 : -1;
        estimates.push_back(Motion(2 + (f == 0 ? 0 : offset - previous), 0));
        corrections.push_back(Motion(-offset, 0));
        none.push_back(Motion(0, 0));
    }
    const ShakeMeter::Figures shaken = Meter(estimates, none).MeasureJitter();
    EXPECT_NEAR(shaken.before, 1.0, 0.2);
    EXPECT_NEAR(shaken.after, shaken.before, 1e-12);
    const ShakeMeter::Figures corrected = Meter(estimates, corrections).MeasureJitter();
    EXPECT_NEAR(corrected.before, shaken.before, 1e-12);
    EXPECT_NEAR(corrected.after, 0.0, 1e-9);
}

TEST(ShakeMeterJitter, AClipTooShortForTheTrendHasNoFigures) {
    std::vector<MotionEstimate> motion(2 * ShakeMeter::kJitterEdgeFrames, Motion(1, 0));
    EXPECT_EQ(Meter(motion, motion).MeasureJitter().frames, 0);
}

}  // namespace
