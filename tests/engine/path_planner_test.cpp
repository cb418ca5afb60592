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
    int expectedLookAhead;
    // Largest shake of the rendered frames left by the planner, as a share
    // of the shake's amplitude (5 Hz at 30 frames a second).
    double shakeKept;
};

vstab::EngineSettings PlannerSettings(const PlannerCase& c) {
    vstab::EngineSettings s = vstab::EngineSettings::ForFrame(320, 240);
    s.mode = vstab::EngineSettings::kPrecise;
    s.window = c.window;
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

const PlannerCase kPlanners[] = {
    {"Window32", 32, 16, 0.02},
    {"Window8", 8, 4, 0.15},
};

INSTANTIATE_TEST_SUITE_P(Planners, Planner, testing::ValuesIn(kPlanners),
                         [](const testing::TestParamInfo<PlannerCase>& info) { return info.param.name; });

}  // namespace
}  // namespace enginetest
