// The camera path planners behind their common interface: the frames they
// look ahead, what they make of a steady pan and of hand shake, and the
// stream's end.
#include "engine_test_support.h"

#include "internal/pathplanner.h"

#include <cmath>

namespace enginetest {
namespace {

struct PlannerCase {
    const char* name;
    int window;
    int latency;
    int expectedLookAhead;
    // Largest shake of the rendered frames left by the planner, as a share
    // of the shake's amplitude (5 Hz at 30 frames a second).
    double shakeKept;
};

vstab::EngineSettings PlannerSettings(const PlannerCase& c) {
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(320, 240);
    s.mode = vstab::EngineSettings::kPrecise;
    s.window = c.window;
    s.latency = c.latency;
    return s;
}

class Planner : public ::testing::TestWithParam<PlannerCase> {};

// A pan of 1.5 px a frame to the right and 0.5 px up: every frame rendered
// keeps its place on the pan (no correction), as soon as the first is due.
TEST_P(Planner, FollowsASteadyPanWithoutLag) {
    const std::unique_ptr<vstab::PathPlanner> planner = vstab::NewPathPlanner(PlannerSettings(GetParam()));
    ASSERT_TRUE(planner);
    EXPECT_EQ(planner->LookAhead(), GetParam().expectedLookAhead);
    const vstab::RigidMotion step = vstab::RigidMotion::FromAngle(0.0, 1.5, -0.5);
    for (int t = 0; t < 80; ++t) {
        planner->Append(vstab::MotionRecord::Frame(t == 0 ? vstab::RigidMotion{} : step));
        if (t < planner->LookAhead()) continue;
        vstab::RigidMotion mapping;
        ASSERT_TRUE(planner->Mapping(0, mapping)) << "frame " << t;
        EXPECT_NEAR(mapping.dx, 0.0, 1e-6) << "frame " << t;
        EXPECT_NEAR(mapping.dy, 0.0, 1e-6) << "frame " << t;
    }
}

TEST_P(Planner, RemovesHandShake) {
    const std::unique_ptr<vstab::PathPlanner> planner = vstab::NewPathPlanner(PlannerSettings(GetParam()));
    ASSERT_TRUE(planner);
    const double amplitude = 10.0;
    const auto position = [&](int t) { return amplitude * std::sin(2 * 3.14159265358979 * 5.0 * t / 30.0 + 0.4); };
    double worst = 0.0;
    for (int t = 0; t < 200; ++t) {
        planner->Append(vstab::MotionRecord::Frame(
            vstab::RigidMotion::FromAngle(0.0, t == 0 ? 0.0 : position(t) - position(t - 1), 0.0)));
        if (t < 60) continue;
        vstab::RigidMotion mapping;
        ASSERT_TRUE(planner->Mapping(0, mapping));
        // The frame rendered is LookAhead() behind; its content moves by the
        // camera, the mapping takes it back (source = output + mapping).
        const int rendered = t - planner->LookAhead();
        worst = std::max(worst, std::fabs(position(rendered) - mapping.dx));
    }
    EXPECT_LT(worst, GetParam().shakeKept * amplitude);
}

// Past the last frame there is nothing to render: the steps of the drain
// report no mapping, the frames before them still do.
TEST_P(Planner, ReportsNoMappingPastTheStreamsEnd) {
    const std::unique_ptr<vstab::PathPlanner> planner = vstab::NewPathPlanner(PlannerSettings(GetParam()));
    ASSERT_TRUE(planner);
    const int ahead = planner->LookAhead();
    for (int t = 0; t < 40; ++t) planner->Append(vstab::MotionRecord::Frame(vstab::RigidMotion::FromAngle(0.0, 1.0, 0.0)));
    for (int t = 0; t < ahead; ++t) planner->Append(vstab::MotionRecord::End());
    vstab::RigidMotion mapping;
    EXPECT_TRUE(planner->Mapping(0, mapping));
    for (int d = 1; d <= ahead; ++d) EXPECT_FALSE(planner->Mapping(d, mapping)) << d;
}

// A scene cut: the camera rests in both shots, and the cut's record holds
// a motion that means nothing. Every frame stays where it is: no planner
// carries the path across the cut.
TEST_P(Planner, StartsAFreshPathAtACut) {
    const std::unique_ptr<vstab::PathPlanner> planner = vstab::NewPathPlanner(PlannerSettings(GetParam()));
    ASSERT_TRUE(planner);
    for (int t = 0; t < 120; ++t) {
        vstab::MotionRecord record = vstab::MotionRecord::Frame(vstab::RigidMotion{});
        if (t == 60) {
            record.motion = vstab::RigidMotion::FromAngle(0.1, 300.0, -200.0);
            record.cut = true;
        }
        planner->Append(record);
        if (t < planner->LookAhead()) continue;
        vstab::RigidMotion mapping;
        ASSERT_TRUE(planner->Mapping(0, mapping));
        EXPECT_NEAR(mapping.dx, 0.0, 1e-6) << "frame " << t;
        EXPECT_NEAR(mapping.angle, 0.0, 1e-9) << "frame " << t;
        EXPECT_EQ(planner->StartsShot(0), t - planner->LookAhead() == 60) << "frame " << t;
    }
}

// The estimator marks a motion untrusted (a flash, no texture) and reports
// nonsense for it; the camera kept panning. Each planner puts its trusted
// neighbours' motion in its place, so the pan is followed as if it had been
// measured: one untrusted frame, a run of three, and one that is the newest
// frame held (nothing after it yet, which the live planner at latency 0
// renders at once).
TEST_P(Planner, PutsTrustedNeighboursInPlaceOfUntrustedMotions) {
    const std::unique_ptr<vstab::PathPlanner> planner = vstab::NewPathPlanner(PlannerSettings(GetParam()));
    ASSERT_TRUE(planner);
    const vstab::RigidMotion step = vstab::RigidMotion::FromAngle(0.0, 1.5, -0.5);
    const auto untrusted = [](int t) { return t == 30 || (t >= 50 && t < 53) || t == 79; };
    for (int t = 0; t < 80; ++t) {
        vstab::MotionRecord record = vstab::MotionRecord::Frame(t == 0 ? vstab::RigidMotion{} : step);
        if (untrusted(t)) {
            record.motion = vstab::RigidMotion::FromAngle(0.05, 40.0, 25.0);
            record.trusted = false;
        }
        planner->Append(record);
        if (t < planner->LookAhead()) continue;
        vstab::RigidMotion mapping;
        ASSERT_TRUE(planner->Mapping(0, mapping)) << "frame " << t;
        EXPECT_NEAR(mapping.dx, 0.0, 1e-6) << "frame " << t;
        EXPECT_NEAR(mapping.dy, 0.0, 1e-6) << "frame " << t;
        EXPECT_NEAR(mapping.angle, 0.0, 1e-9) << "frame " << t;
    }
}

const PlannerCase kPlanners[] = {
    {"Window32", 32, -1, 16, 0.02},
    {"Window8", 8, -1, 4, 0.15},
    {"Window32AtHalfTheWindow", 32, 16, 16, 0.02},
    {"Live0", 32, 0, 0, 0.07},
    {"Live2", 32, 2, 2, 0.02},
    {"Live4", 32, 4, 4, 0.05},
    {"Live15", 32, 15, 15, 0.02},
    {"Live0Window8", 8, 0, 0, 0.3},
};

INSTANTIATE_TEST_SUITE_P(Planners, Planner, testing::ValuesIn(kPlanners),
                         [](const testing::TestParamInfo<PlannerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace enginetest

namespace enginetest {
namespace {

Config PlannedConfig(bool planned) {
    Config cfg;
    cfg.w = 160;
    cfg.h = 120;
    cfg.window = 8;
    cfg.mode = vstab::EngineSettings::kPrecise;
    cfg.coefficients = CStabilizeVideoKernel::kTranslationRotation;
    cfg.plannedPath = planned;
    return cfg;
}

// A caller that plans the path itself: the estimator alone measures what
// ProcessFrame would have measured, and the engine then renders each frame
// at once through the offset it is given, which moves the content by it.
TEST(PlannedPath, TheEstimatorAloneAndThePlannedRenderingAgreeWithTheEngine) {
    const int frames = 6;
    std::vector<Frame> stream;
    for (int t = 0; t < frames; ++t) {
        stream.emplace_back(160, 120);
        FillTexture(stream.back(), 1.5 * t, -0.5 * t, 0.2 * t);
    }
    CStabilizeVideoKernel measuring, reference;
    ASSERT_TRUE(Init(measuring, PlannedConfig(false)));
    ASSERT_TRUE(Init(reference, PlannedConfig(false)));
    for (int t = 0; t < frames; ++t) {
        SubPixelMotion measured, expected;
        Frame copy(160, 120);
        copy.CopyFrom(stream[t]);
        bool noOutput = false;
        ASSERT_TRUE(reference.ProcessFrame(copy.data(), &noOutput));
        EXPECT_EQ(measuring.MeasureFrame(stream[t].data(), measured), t > 0);
        if (t == 0) continue;
        ASSERT_TRUE(reference.LastSubPixelEstimate(expected));
        EXPECT_EQ(measured.dx, expected.dx);
        EXPECT_EQ(measured.dy, expected.dy);
        EXPECT_EQ(measured.angle, expected.angle);
    }

    CStabilizeVideoKernel planned;
    ASSERT_TRUE(Init(planned, PlannedConfig(true)));
    EXPECT_EQ(planned.Delay(), 0);
    SubPixelMotion none;
    EXPECT_FALSE(planned.MeasureFrame(stream[0].data(), none));
    Frame still(160, 120), shifted(160, 120);
    FillTexture(still);
    FillTexture(shifted, 3.0, -2.0);  // memory rows run up the picture
    CStabilizeVideoKernel::PlannedFrame plan;
    plan.measured = true;
    plan.motion = {0.25, 0.5, 0.0};
    plan.offset = {3.0, 2.0, 0.0};
    planned.SetPlannedFrame(plan);
    bool noOutput = true;
    ASSERT_TRUE(planned.ProcessFrame(still.data(), &noOutput));
    EXPECT_FALSE(noOutput);
    // The texture moved 3 right and 2 rows up the memory, away from the fill.
    for (int y = 10; y < 100; y += 7)
        for (int x = 10; x < 140; x += 7)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(still.Px(x, y)[c], shifted.Px(x, y)[c], 2) << x << "," << y;
    SubPixelMotion reported;
    ASSERT_TRUE(planned.LastSubPixelEstimate(reported));
    EXPECT_EQ(reported.dy, 0.5);
    ASSERT_TRUE(planned.LastSubPixelCorrection(reported));
    EXPECT_NEAR(reported.dx, 3.0, 1e-12);
    EXPECT_NEAR(reported.dy, 2.0, 1e-12);
}

TEST(PlannedPath, OnlyThePreciseModePlansFromOutside) {
    Config cfg = PlannedConfig(true);
    cfg.mode = vstab::EngineSettings::kClassic;
    CStabilizeVideoKernel k;
    EXPECT_FALSE(Init(k, cfg));
}

}  // namespace
}  // namespace enginetest
