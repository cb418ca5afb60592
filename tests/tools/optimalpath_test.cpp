// The whole file's optimal path: what it makes of hand shake at rest and
// along a pan, of a long input planned in segments and of a new shot, and
// that the picture stays inside at the zoom it chose.
#include "optimalpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Hand shake of 1 to 8 Hz at 30 frames a second, `peak` pixels at most.
double Shake(int t, double peak, double phase) {
    const double hz[] = {1.3, 2.1, 3.7, 5.2, 7.4};
    double v = 0;
    for (int i = 0; i < 5; ++i) v += std::sin(2 * kPi * hz[i] * t / 30.0 + phase * (i + 1));
    return peak * v / 5.0;
}

// A camera's position on the scene (pixels, as the frame's centre moves over
// it) and its roll (degrees) about the frame's centre.
struct Camera {
    std::vector<double> x, y, angle;
};

struct Turn {
    double c, s;
    explicit Turn(double degrees) : c(std::cos(degrees * kPi / 180)), s(std::sin(degrees * kPi / 180)) {}
    std::pair<double, double> Of(double x, double y) const { return {c * x - s * y, s * x + c * y}; }
};

// Frame i maps the scene by q = R(a)(p - centre) + centre + R(a) x; each
// motion maps frame i - 1 into frame i, as the estimator measures it.
std::vector<SubPixelMotion> MotionsOf(const Camera& c) {
    std::vector<SubPixelMotion> motions(c.x.size());
    for (size_t i = 1; i < c.x.size(); ++i) {
        const auto [tx, ty] = Turn(c.angle[i]).Of(c.x[i], c.y[i]);
        const auto [px, py] = Turn(c.angle[i]).Of(c.x[i - 1], c.y[i - 1]);
        motions[i] = {tx - px, ty - py, c.angle[i] - c.angle[i - 1]};
    }
    return motions;
}

// The output's position on the scene: the frame's map moved by the offset.
std::pair<double, double> OutputPosition(const Camera& c, const SubPixelMotion& offset, size_t i) {
    const auto [tx, ty] = Turn(c.angle[i]).Of(c.x[i], c.y[i]);
    const auto [rx, ry] = Turn(offset.angle).Of(tx, ty);
    return Turn(-(c.angle[i] + offset.angle)).Of(rx + offset.dx, ry + offset.dy);
}

OptimalPathGeometry Geometry(bool rotation) {
    OptimalPathGeometry g;
    g.width = 320;
    g.height = 240;
    g.right = 320;
    g.bottom = 240;
    g.maxZoom = 1.2;
    g.rotation = rotation;
    return g;
}

struct PathCase {
    const char* name;
    int frames;
    double panPerFrame;  // x pixels a frame
    double shake;        // peak pixels
    bool rotation;
    int cutAt;           // a new shot here, 0 for none
    int untrustedAt;     // three motions from here measured wrong and marked untrusted, 0 for none
    double stillRms;     // of a camera at rest: the output's motion left, pixels
};

class OptimalPath : public ::testing::TestWithParam<PathCase> {
protected:
    void SetUp() override {
        const PathCase& c = GetParam();
        for (int t = 0; t < c.frames; ++t) {
            const double jump = c.cutAt && t >= c.cutAt ? 500.0 : 0.0;
            m_camera.x.push_back(c.panPerFrame * t + Shake(t, c.shake, 0.3) + jump);
            m_camera.y.push_back(Shake(t, c.shake, 1.9));
            m_camera.angle.push_back(c.rotation ? Shake(t, 1.0, 2.6) : 0.0);
        }
        std::vector<bool> cuts(c.frames, false);
        if (c.cutAt) cuts[c.cutAt] = true;
        std::vector<SubPixelMotion> motions = MotionsOf(m_camera);
        std::vector<bool> trusted(c.frames, true);
        for (int t = c.untrustedAt; c.untrustedAt && t < c.untrustedAt + 3; ++t) {
            motions[t] = {30.0, -20.0, c.rotation ? 2.0 : 0.0};
            trusted[t] = false;
        }
        m_plan = OptimalPathPlanner(Geometry(c.rotation)).Plan(motions, cuts, trusted);
        ASSERT_EQ(m_plan.offsets.size(), static_cast<size_t>(c.frames));
    }
    // The output's content path, from the same start as the measured path
    // (a cut restarts it).
    double Planned(int t) const {
        const double start = GetParam().cutAt && t >= GetParam().cutAt ? 500.0 : 0.0;
        return OutputPosition(m_camera, m_plan.offsets[t], t).first - start;
    }
    double PlannedY(int t) const { return OutputPosition(m_camera, m_plan.offsets[t], t).second; }

    Camera m_camera;
    OptimalPathPlan m_plan;
};

// The planned path is made of still, steady and evenly accelerating
// pieces: its acceleration stays within the steadiness asked (0.005 px a
// frame squared at 240 lines), where the shake accelerates by pixels; a
// camera at rest gives a still picture; a new shot starts a path of its own
// instead of one that sweeps across the cut.
TEST_P(OptimalPath, LeavesNoShake) {
    const PathCase& c = GetParam();
    double worstAcceleration = 0, sumSteps = 0;
    int counted = 0;
    const auto y = [&](int t) { return PlannedY(t); };
    for (int t = 2; t < c.frames; ++t) {
        if (t == c.cutAt || t == c.cutAt + 1) continue;
        const double ax = Planned(t) - 2 * Planned(t - 1) + Planned(t - 2);
        const double ay = y(t) - 2 * y(t - 1) + y(t - 2);
        worstAcceleration = std::max({worstAcceleration, std::fabs(ax), std::fabs(ay)});
        if (std::fabs(ax) > 0.011 || std::fabs(ay) > 0.011) printf("DEBUG %d %f %f\n", t, ax, ay);
        const double sx = Planned(t) - Planned(t - 1), sy = y(t) - y(t - 1);
        sumSteps += sx * sx + sy * sy;
        ++counted;
    }
    EXPECT_LT(worstAcceleration, 0.0051);
    if (c.panPerFrame == 0.0) {
        EXPECT_LT(std::sqrt(sumSteps / counted), c.stillRms) << "RMS motion of a camera at rest";
    }
}

// Every visible corner's source stays inside the frame at the zoom chosen,
// with the angle taken exactly; and the zoom is no more than the shake asks.
TEST_P(OptimalPath, KeepsThePictureInsideAtTheZoomItChose) {
    const OptimalPathGeometry g = Geometry(GetParam().rotation);
    EXPECT_LE(m_plan.zoom, g.maxZoom);
    // The shake (peak under the amplitude) asks for at most its own share
    // of the frame, with room for the pan's start and end.
    EXPECT_LT(m_plan.zoom, 1.0 + 2.5 * (GetParam().shake + 6.0) / g.height + (GetParam().rotation ? 0.06 : 0.0));
    const double cx = (g.width - 1) / 2.0, cy = (g.height - 1) / 2.0;
    ASSERT_EQ(m_plan.zooms.size(), m_plan.offsets.size());
    for (size_t t = 0; t < m_plan.offsets.size(); ++t) {
        const SubPixelMotion& o = m_plan.offsets[t];
        const double th = o.angle * kPi / 180.0;
        const double zoom = m_plan.zooms[t];
        EXPECT_LE(zoom, m_plan.zoom) << "frame " << t;
        for (double qx : {-cx, cx}) {
            for (double qy : {-cy, cy}) {
                // source = centre + R(-theta) (q / zoom - offset)
                const double ux = qx / zoom - o.dx, uy = qy / zoom - o.dy;
                const double sx = cx + std::cos(th) * ux + std::sin(th) * uy;
                const double sy = cy - std::sin(th) * ux + std::cos(th) * uy;
                // Within rounding of the edge.
                EXPECT_GE(sx, -1e-9) << "frame " << t;
                EXPECT_LE(sx, g.width - 1.0) << "frame " << t;
                EXPECT_GE(sy, -1e-9) << "frame " << t;
                EXPECT_LE(sy, g.height - 1.0) << "frame " << t;
            }
        }
    }
}

// A shot's path and zoom are its own: planned with the shot before it,
// across a cut, they are those of the shot planned alone, and the calm
// first shot keeps the smaller zoom it needs.
TEST(OptimalPathShots, AShotIsPlannedAsIfItWereAlone) {
    Camera calm, shaky;
    for (int t = 0; t < 200; ++t) {
        calm.x.push_back(0.5 * t + Shake(t, 1.0, 0.3));
        calm.y.push_back(Shake(t, 1.0, 1.9));
        calm.angle.push_back(0.0);
        shaky.x.push_back(-0.3 * t + Shake(t, 8.0, 0.7));
        shaky.y.push_back(Shake(t, 8.0, 2.3));
        shaky.angle.push_back(0.0);
    }
    const std::vector<SubPixelMotion> first = MotionsOf(calm), second = MotionsOf(shaky);
    std::vector<SubPixelMotion> both = first;
    both.insert(both.end(), second.begin(), second.end());
    both[first.size()] = {300.0, -200.0, 0.0};  // what the estimator made of the cut
    std::vector<bool> cuts(both.size(), false);
    cuts[first.size()] = true;
    const OptimalPathPlanner planner(Geometry(false));
    const OptimalPathPlan together = planner.Plan(both, cuts);
    const OptimalPathPlan alone[2] = {planner.Plan(first), planner.Plan(second)};
    ASSERT_EQ(together.offsets.size(), both.size());
    EXPECT_LT(alone[0].zoom, alone[1].zoom);
    for (size_t i = 0; i < both.size(); ++i) {
        const int shot = i < first.size() ? 0 : 1;
        const size_t j = shot == 0 ? i : i - first.size();
        EXPECT_EQ(together.zooms[i], alone[shot].zoom) << "frame " << i;
        EXPECT_NEAR(together.offsets[i].dx, alone[shot].offsets[j].dx, 1e-6) << "frame " << i;
        EXPECT_NEAR(together.offsets[i].dy, alone[shot].offsets[j].dy, 1e-6) << "frame " << i;
    }
}

// A camera that zooms, its magnification since the first frame `scale`
// about the frame's centre, at `x`, `y` on the scene: frame i maps the
// scene by q = scale (p - centre) + centre + (x, y).
struct ZoomingCamera {
    std::vector<double> scale, x, y;
};

std::vector<SubPixelMotion> MotionsOf(const ZoomingCamera& c) {
    std::vector<SubPixelMotion> motions(c.scale.size());
    for (size_t i = 1; i < c.scale.size(); ++i) {
        const double r = c.scale[i] / c.scale[i - 1];
        motions[i] = {c.x[i] - r * c.x[i - 1], c.y[i] - r * c.y[i - 1], 0.0, r};
    }
    return motions;
}

OptimalPathGeometry ScaledGeometry() {
    OptimalPathGeometry g = Geometry(false);
    g.scale = true;
    return g;
}

struct ZoomCase {
    const char* name;
    int frames;
    double zoomTo;  // the intended magnification at the last frame, from 1
    double bob;     // the jitter of the magnification, a share of it
    double shake;   // peak pixels of the position
};

class OptimalScale : public ::testing::TestWithParam<ZoomCase> {
protected:
    void SetUp() override {
        const ZoomCase& c = GetParam();
        for (int t = 0; t < c.frames; ++t) {
            m_intended.push_back(1.0 + (c.zoomTo - 1.0) * t / (c.frames - 1));
            m_camera.scale.push_back(m_intended.back() * (1.0 + c.bob * std::sin(2 * kPi * 1.1 * t / 30.0)));
            m_camera.x.push_back(Shake(t, c.shake, 0.3));
            m_camera.y.push_back(Shake(t, c.shake, 1.9));
        }
        m_plan = OptimalPathPlanner(ScaledGeometry()).Plan(MotionsOf(m_camera));
        ASSERT_EQ(m_plan.offsets.size(), static_cast<size_t>(c.frames));
    }
    // The output's magnification and position: the offset after the frame's map.
    double OutputScale(int t) const { return m_plan.offsets[t].scale * m_camera.scale[t]; }
    double OutputX(int t) const { return m_plan.offsets[t].scale * m_camera.x[t] + m_plan.offsets[t].dx; }
    double OutputY(int t) const { return m_plan.offsets[t].scale * m_camera.y[t] + m_plan.offsets[t].dy; }

    ZoomingCamera m_camera;
    std::vector<double> m_intended;
    OptimalPathPlan m_plan;
};

// The output's magnification bends no more than the steadiness asked of the
// path allows (0.005 px a frame squared at the corner, 200 px from the
// centre), where the bob accelerates it fifteen times as much, and it keeps
// to the intended zoom; its position is as steady as without a zoom.
TEST_P(OptimalScale, TakesTheJitterOutOfTheZoom) {
    const ZoomCase& c = GetParam();
    const auto logScale = [&](int t) { return std::log(OutputScale(t)); };
    double worstScale = 0, worstPosition = 0, worstDrift = 0;
    for (int t = 2; t < c.frames; ++t) {
        worstScale = std::max(worstScale, std::fabs(logScale(t) - 2 * logScale(t - 1) + logScale(t - 2)));
        worstPosition = std::max({worstPosition, std::fabs(OutputX(t) - 2 * OutputX(t - 1) + OutputX(t - 2)),
                                  std::fabs(OutputY(t) - 2 * OutputY(t - 1) + OutputY(t - 2))});
    }
    for (int t = 0; t < c.frames; ++t) worstDrift = std::max(worstDrift, std::fabs(OutputScale(t) / m_intended[t] - 1));
    EXPECT_LT(worstScale, 0.0051 / 200);
    EXPECT_LT(worstPosition, 0.0051);
    EXPECT_LT(worstDrift, 0.021) << "the intended zoom is kept";
}

// Every visible corner's source, with the planned scale taken exactly,
// stays inside the frame at the zoom chosen.
TEST_P(OptimalScale, KeepsThePictureInside) {
    const OptimalPathGeometry g = ScaledGeometry();
    EXPECT_LE(m_plan.zoom, g.maxZoom);
    const double cx = (g.width - 1) / 2.0, cy = (g.height - 1) / 2.0;
    for (size_t t = 0; t < m_plan.offsets.size(); ++t) {
        const SubPixelMotion& o = m_plan.offsets[t];
        ASSERT_EQ(o.angle, 0.0);
        for (double qx : {-cx, cx}) {
            for (double qy : {-cy, cy}) {
                // source = centre + (q / zoom - offset) / scale
                const double sx = cx + (qx / m_plan.zooms[t] - o.dx) / o.scale;
                const double sy = cy + (qy / m_plan.zooms[t] - o.dy) / o.scale;
                EXPECT_GE(sx, -1e-9) << "frame " << t;
                EXPECT_LE(sx, g.width - 1.0) << "frame " << t;
                EXPECT_GE(sy, -1e-9) << "frame " << t;
                EXPECT_LE(sy, g.height - 1.0) << "frame " << t;
            }
        }
    }
}

const ZoomCase kZoomCases[] = {
    {"ZoomInWithBob", 300, 1.25, 0.01, 3.0},
    {"ZoomOutWithBob", 300, 0.85, 0.01, 3.0},
    {"BobAtRest", 300, 1.0, 0.01, 0.0},
    // Longer than a programme: the scale continues across the segments.
    {"LongZoomInSegments", 600, 1.3, 0.01, 2.0},
};

INSTANTIATE_TEST_SUITE_P(Zooms, OptimalScale, testing::ValuesIn(kZoomCases),
                         [](const testing::TestParamInfo<ZoomCase>& info) { return std::string(info.param.name); });

// A camera that does not zoom is planned with the scale planned as without
// it: scale 1 exactly, and the same path.
TEST(OptimalScaleAtNoZoom, InventsNoZoom) {
    Camera camera;
    for (int t = 0; t < 300; ++t) {
        camera.x.push_back(0.7 * t + Shake(t, 5.0, 0.3));
        camera.y.push_back(Shake(t, 5.0, 1.9));
        camera.angle.push_back(0.0);
    }
    const std::vector<SubPixelMotion> motions = MotionsOf(camera);
    const OptimalPathPlan scaled = OptimalPathPlanner(ScaledGeometry()).Plan(motions);
    const OptimalPathPlan plain = OptimalPathPlanner(Geometry(false)).Plan(motions);
    ASSERT_EQ(scaled.offsets.size(), plain.offsets.size());
    EXPECT_EQ(scaled.zoom, plain.zoom);
    for (size_t t = 0; t < scaled.offsets.size(); ++t) {
        EXPECT_EQ(scaled.offsets[t].scale, 1.0) << "frame " << t;
        EXPECT_EQ(scaled.offsets[t].dx, plain.offsets[t].dx) << "frame " << t;
        EXPECT_EQ(scaled.offsets[t].dy, plain.offsets[t].dy) << "frame " << t;
    }
}

const PathCase kCases[] = {
    {"AtRestWithHandShake", 300, 0.0, 6.0, false, 0, 0, 0.05},
    {"PanWithHandShake", 300, 1.0, 6.0, false, 0, 0, 0},
    // The roll's corners at the smallest zoom leave the centre a little motion.
    {"RollingShakeAtRest", 240, 0.0, 4.0, true, 0, 0, 0.08},
    // Longer than a programme: planned in overlapping segments.
    {"LongPanInSegments", 1500, 0.5, 5.0, false, 0, 0, 0},
    {"NewShot", 300, 0.5, 5.0, false, 150, 0, 0},
    // A steady pan whose motions at a flash were measured wrong: their
    // trusted neighbours take their place, and the pan goes on unbroken.
    {"PanThroughUntrustedMotions", 300, 1.0, 0.0, false, 0, 120, 0},
    {"RollingPanThroughUntrustedMotions", 240, 1.0, 0.0, true, 0, 120, 0},
};

INSTANTIATE_TEST_SUITE_P(Paths, OptimalPath, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.name); });

}  // namespace
