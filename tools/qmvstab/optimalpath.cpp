#include "optimalpath.h"

#include <ClpSimplex.hpp>
#include <CoinPackedMatrix.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kRadiansPerDegree = 3.14159265358979323846 / 180.0;
// Sources stay this far inside the last column and row, as the engine's
// bilinear rows need (its zoom planner's margin).
constexpr double kEdgeMargin = 1.0 / 256;
// The cost of a pixel outside the frame where the cap leaves no feasible path.
constexpr double kOutsideCost = 1e4;
constexpr double kNoZoom = 1e9;
// The share of zoom left spare over what the exact corners need.
constexpr double kZoomRoom = 1e-4;

// The planned scale may part from the camera's by at most this share of it:
// the intended zoom is kept, only its jitter taken out.
constexpr double kScaleReach = 0.02;
// A shot whose camera's scale stays within this share of its first frame's
// is planned without the scale: the estimator's noise in the scale, summed
// over the shot, would otherwise come out as a wobble of the picture's size.
constexpr double kLeastZoom = 0.005;
// The weight of the planned scale's distance from the camera's, against the
// derivatives' (a pixel at the corner each): without it the level of the
// scale is free, and the programme would zoom to keep the corners inside.
constexpr double kScaleFidelity = 0.1;

enum Component { kX, kY, kAngle, kScale, kComponents };

// A path per frame: x and y in pixels, the angle in radians, the scale as
// its logarithm.
struct Path {
    std::vector<double> x, y, a, s;
    explicit Path(size_t n = 0) : x(n), y(n), a(n), s(n) {}
};

// The linear programme of frames first .. first + count - 1 of one shot.
class Programme {
public:
    Programme(const OptimalPathGeometry& g, const Path& camera, int first, int count)
        : m_g(g),
          m_camera(camera),
          m_first(first),
          m_count(count),
          m_radius(0.5 * std::sqrt(double(g.width) * g.width + double(g.height) * g.height)) {
        const bool planned[kComponents] = {true, true, g.rotation, g.scale};
        for (int k = 0; k < kComponents; ++k) m_slot[k] = planned[k] ? m_components++ : -1;
    }

    // The planned path at `zoom`; its first `fixed` frames held to `prior`'s
    // (the segment before, for continuity). `soft`: frames may leave the
    // picture at a cost. False when infeasible.
    bool Solve(double zoom, double acceleration, int fixed, const Path* prior, bool soft, Path& planned) {
        Reset();
        AddColumns(fixed, prior);
        AddSmoothness(acceleration);
        AddScaleFidelity();
        AddInclusion(zoom, soft);
        return Run(planned);
    }
    // Whether a path exists at `zoom`: the constraints alone.
    bool Feasible(double zoom, double acceleration, Path& scratch) {
        Reset();
        AddColumns(0, nullptr);
        AddSmoothness(acceleration);
        AddInclusion(zoom, false);
        std::fill(m_cost.begin(), m_cost.end(), 0.0);
        return Run(scratch);
    }

private:
    bool Run(Path& planned) {
        ClpSimplex model;
        model.setLogLevel(0);
        const CoinPackedMatrix matrix(false, m_rows.data(), m_cols.data(), m_values.data(),
                                      static_cast<CoinBigIndex>(m_values.size()));
        model.loadProblem(matrix, m_colLower.data(), m_colUpper.data(), m_cost.data(), m_rowLower.data(),
                          m_rowUpper.data());
        // The primal simplex: the dual one reported some of these
        // programmes (free columns, a zero objective) infeasible that are not.
        model.primal();
        // Optimal once scaled, yet outside some bounds unscaled (the bound on
        // the acceleration, which is what keeps the path steady): solved
        // again unscaled.
        if (model.isProvenOptimal() && model.secondaryStatus() != 0) {
            model.scaling(0);
            model.primal();
        }
        if (!model.isProvenOptimal() || model.secondaryStatus() != 0) return false;
        const double* solution = model.primalColumnSolution();
        for (int t = 0; t < m_count; ++t) {
            planned.x[m_first + t] = solution[Column(0, t)];
            planned.y[m_first + t] = solution[Column(1, t)];
            planned.a[m_first + t] = Has(kAngle) ? solution[Column(kAngle, t)] / m_radius : 0.0;
            planned.s[m_first + t] = Has(kScale) ? solution[Column(kScale, t)] / m_radius : 0.0;
        }
        return true;
    }

    bool Has(int component) const { return m_slot[component] >= 0; }
    int Column(int component, int t) const { return m_slot[component] * m_count + t; }
    static const std::vector<double>& Of(const Path& p, int component) {
        return component == kX ? p.x : component == kY ? p.y : component == kAngle ? p.a : p.s;
    }
    // The angle's and the scale's columns are in pixels at the corner.
    double Unit(int component) const { return component >= kAngle ? m_radius : 1.0; }

    void Reset() {
        m_rows.clear();
        m_cols.clear();
        m_values.clear();
        m_rowLower.clear();
        m_rowUpper.clear();
        m_colLower.clear();
        m_colUpper.clear();
        m_cost.clear();
        m_nRows = 0;
    }
    int AddColumn(double lower, double upper, double cost) {
        m_colLower.push_back(lower);
        m_colUpper.push_back(upper);
        m_cost.push_back(cost);
        return static_cast<int>(m_cost.size()) - 1;
    }
    int AddRow(double lower, double upper) {
        m_rowLower.push_back(lower);
        m_rowUpper.push_back(upper);
        return m_nRows++;
    }
    void Set(int row, int column, double value) {
        m_rows.push_back(row);
        m_cols.push_back(column);
        m_values.push_back(value);
    }

    void AddColumns(int fixed, const Path* prior) {
        for (int k = 0; k < kComponents; ++k) {
            if (!Has(k)) continue;
            for (int t = 0; t < m_count; ++t) {
                if (t < fixed && prior) {
                    const double v = Of(*prior, k)[m_first + t] * Unit(k);
                    AddColumn(v, v, 0.0);
                } else if (k == kScale) {
                    const double camera = m_camera.s[m_first + t];
                    AddColumn((camera + std::log1p(-kScaleReach)) * m_radius,
                              (camera + std::log1p(kScaleReach)) * m_radius, 0.0);
                } else {
                    AddColumn(-COIN_DBL_MAX, COIN_DBL_MAX, 0.0);
                }
            }
        }
    }

    // e >= |s - c| (the planned and the camera's log scale, in pixels),
    // weighted into the objective: the scale's level follows the camera's.
    void AddScaleFidelity() {
        if (!Has(kScale)) return;
        for (int t = 0; t < m_count; ++t) {
            const double camera = m_camera.s[m_first + t] * m_radius;
            const int e = AddColumn(0.0, COIN_DBL_MAX, kScaleFidelity);
            const int below = AddRow(-COIN_DBL_MAX, camera);  // s - e <= c
            const int above = AddRow(camera, COIN_DBL_MAX);   // s + e >= c
            Set(below, Column(kScale, t), 1.0);
            Set(below, e, -1.0);
            Set(above, Column(kScale, t), 1.0);
            Set(above, e, 1.0);
        }
    }

    // e >= |D^r p| for the differences of order 1 to 3, weighted into the
    // objective. The angle's column is the arc it moves the picture's corner
    // (radians times the half diagonal), so that every component is in
    // pixels: one weight and one bound each, and a programme the simplex
    // scales well. The scale's column is its logarithm times the half
    // diagonal: what a change of it moves the corner.
    void AddSmoothness(double acceleration) {
        static constexpr double kStencils[3][4] = {{-1, 1, 0, 0}, {1, -2, 1, 0}, {-1, 3, -3, 1}};
        for (int k = 0; k < kComponents; ++k) {
            if (!Has(k)) continue;
            for (int r = 0; r < 3; ++r) {
                for (int t = 0; t + r + 1 < m_count; ++t) {
                    // The acceleration is bounded too: the steadiness asked of the path.
                    const double bound = r == 1 ? acceleration : COIN_DBL_MAX;
                    const int e = AddColumn(0.0, bound, OptimalPathPlanner::kWeights[r]);
                    const int below = AddRow(-COIN_DBL_MAX, 0.0);  // D p - e <= 0
                    const int above = AddRow(0.0, COIN_DBL_MAX);   // D p + e >= 0
                    for (int i = 0; i <= r + 1; ++i) {
                        Set(below, Column(k, t + i), kStencils[r][i]);
                        Set(above, Column(k, t + i), kStencils[r][i]);
                    }
                    Set(below, e, -1.0);
                    Set(above, e, 1.0);
                }
            }
        }
    }

    // Every visible corner's source. The planned offset moves by R(pa)(p - c)
    // (p, c: the planned and the camera's position on the scene, pa, ca
    // their angles), so source = centre + R(ca - pa) q / zoom - R(ca)(p - c):
    // exact in the position (the camera's angle is known), linear in the
    // angle planned for small turns. A planned scale sigma (the planned log
    // scale less the camera's, d) divides the source's distance from the
    // centre and multiplies the camera's translation T = R(ca) c in the
    // offset, so source = centre + R(ca - pa) q / (zoom sigma) - R(ca) p /
    // sigma + T: to first order in d (and in p - c, the small correction),
    // d (T - q / zoom) more.
    void AddInclusion(double zoom, bool soft) {
        const double cx = (m_g.width - 1) / 2.0, cy = (m_g.height - 1) / 2.0;
        const double highX = m_g.width - 1 - kEdgeMargin, highY = m_g.height - 1 - kEdgeMargin;
        const double xs[2] = {m_g.left - cx, (m_g.right - 1) - cx};
        const double ys[2] = {m_g.top - cy, (m_g.bottom - 1) - cy};
        for (int t = 0; t < m_count; ++t) {
            const int f = m_first + t;
            const double ca = m_camera.a[f], cos = std::cos(ca), sin = std::sin(ca);
            const double turnedX = cos * m_camera.x[f] - sin * m_camera.y[f];
            const double turnedY = sin * m_camera.x[f] + cos * m_camera.y[f];
            for (double qx : xs) {
                for (double qy : ys) {
                    const double ux = qx / zoom, uy = qy / zoom;
                    // The scale's factor, and its camera's part of the constant.
                    const double sx = (turnedX - ux) / m_radius, sy = (turnedY - uy) / m_radius;
                    const double cs = m_camera.s[f] * m_radius;
                    const double kx = cx + ux - uy * ca + turnedX - sx * cs;
                    AddCornerRow(-kx, highX - kx, t, {-cos, sin, uy / m_radius, sx}, soft);
                    const double ky = cy + uy + ux * ca + turnedY - sy * cs;
                    AddCornerRow(-ky, highY - ky, t, {-sin, -cos, -ux / m_radius, sy}, soft);
                }
            }
        }
    }
    // lower <= factors . (px, py, pa, ps) <= upper.
    void AddCornerRow(double lower, double upper, int t, const std::array<double, kComponents>& factors, bool soft) {
        const int row = AddRow(lower, upper);
        for (int k = 0; k < kComponents; ++k)
            if (Has(k) && factors[k] != 0.0) Set(row, Column(k, t), factors[k]);
        if (!soft) return;
        Set(row, AddColumn(0.0, COIN_DBL_MAX, kOutsideCost), 1.0);
        Set(row, AddColumn(0.0, COIN_DBL_MAX, kOutsideCost), -1.0);
    }

    const OptimalPathGeometry& m_g;
    const Path& m_camera;
    int m_first, m_count, m_components = 0;
    int m_slot[kComponents];  // each component's place among the columns, -1 if not planned
    double m_radius;          // pixels per radian of the angle's column
    std::vector<int> m_rows, m_cols;
    std::vector<double> m_values, m_rowLower, m_rowUpper, m_colLower, m_colUpper, m_cost;
    int m_nRows = 0;
};

// The zoom z >= 1 that keeps centre + u / z - shift within [0, high].
double ZoomForAxis(double u, double centre, double shift, double high) {
    if (u > 0.0) {
        const double room = high - centre + shift;
        return room > 0.0 ? u / room : kNoZoom;
    }
    if (u < 0.0) {
        const double room = centre - shift;
        return room > 0.0 ? -u / room : kNoZoom;
    }
    return 1.0;
}

// The exact zoom frame f needs with the planned offset (no small-angle
// approximation): source = centre + R(-theta) (q / z - t) / scale.
double NeededZoom(const OptimalPathGeometry& g, const SubPixelMotion& offset) {
    const double tx = offset.dx, ty = offset.dy, theta = offset.angle * kRadiansPerDegree, scale = offset.scale;
    const double cx = (g.width - 1) / 2.0, cy = (g.height - 1) / 2.0;
    const double highX = g.width - 1 - kEdgeMargin, highY = g.height - 1 - kEdgeMargin;
    const double c = std::cos(theta), s = -std::sin(theta);
    const double wx = c * tx - s * ty, wy = s * tx + c * ty;
    const double xs[2] = {g.left - cx, (g.right - 1) - cx};
    const double ys[2] = {g.top - cy, (g.bottom - 1) - cy};
    double zoom = 1.0;
    for (double qx : xs) {
        for (double qy : ys) {
            zoom = std::max(zoom, ZoomForAxis((c * qx - s * qy) / scale, cx, wx / scale, highX));
            zoom = std::max(zoom, ZoomForAxis((s * qx + c * qy) / scale, cy, wy / scale, highY));
        }
    }
    return zoom;
}

struct Segment {
    int first, count;
    int kept;  // frames of it that are final (the rest overlap the next)
};

// The segments of frames first .. end - 1 of one shot.
std::vector<Segment> SegmentsOf(int first, int end) {
    std::vector<Segment> segments;
    const int step = OptimalPathPlanner::kSegmentFrames - OptimalPathPlanner::kOverlapFrames;
    for (int start = first; start < end; start += step) {
        const int count = std::min(OptimalPathPlanner::kSegmentFrames, end - start);
        const bool last = start + count >= end;
        segments.push_back({start, count, last ? count : step});
        if (last) break;
    }
    return segments;
}

bool IsCut(const std::vector<bool>& cuts, int i) { return i < static_cast<int>(cuts.size()) && cuts[i]; }
bool IsTrusted(const std::vector<bool>& trusted, int i) { return i >= static_cast<int>(trusted.size()) || trusted[i]; }

// An untrusted motion takes the mean of the nearest trusted ones of its
// shot, at most this many frames away on each side (as the engine's
// planners do), or the one of them there is.
constexpr int kTrustReach = 4;

bool NearestTrusted(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& cuts,
                    const std::vector<bool>& trusted, int i, int step, SubPixelMotion& motion) {
    const int n = static_cast<int>(motions.size());
    for (int j = i + step, k = 0; k < kTrustReach && j > 0 && j < n; j += step, ++k) {
        if (IsCut(cuts, j)) return false;
        if (IsTrusted(trusted, j)) {
            motion = motions[j];
            return true;
        }
    }
    return false;
}

std::vector<SubPixelMotion> TrustedMotions(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& cuts,
                                           const std::vector<bool>& trusted) {
    std::vector<SubPixelMotion> result = motions;
    for (int i = 1; i < static_cast<int>(motions.size()); ++i) {
        if (IsTrusted(trusted, i) || IsCut(cuts, i)) continue;
        SubPixelMotion before, after;
        const bool haveBefore = NearestTrusted(motions, cuts, trusted, i, -1, before);
        const bool haveAfter = NearestTrusted(motions, cuts, trusted, i, +1, after);
        if (haveBefore && haveAfter)
            result[i] = {0.5 * (before.dx + after.dx), 0.5 * (before.dy + after.dy), 0.5 * (before.angle + after.angle),
                         std::sqrt(before.scale * after.scale)};
        else
            result[i] = haveBefore ? before : haveAfter ? after : SubPixelMotion{};
    }
    return result;
}

// The camera of every frame: its position on the scene (x, y: the frame's
// own translation turned back by its angle, so that a roll of the camera
// does not move it) and its angle. A motion maps the frame before into this
// one, so the map from the scene into frame i is motion i after the map
// into frame i - 1; a cut starts again from none. The scale, when planned,
// is the logarithm of the magnification since the shot's first frame.
Path CameraPath(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& cuts, bool rotation, bool scaled) {
    const size_t n = motions.size();
    Path camera(n);
    double tx = 0.0, ty = 0.0, angle = 0.0, logScale = 0.0;
    for (size_t i = 1; i < n; ++i) {
        if (IsCut(cuts, static_cast<int>(i))) {
            tx = ty = angle = logScale = 0.0;
            continue;
        }
        const double turn = rotation ? motions[i].angle * kRadiansPerDegree : 0.0;
        const double scale = scaled ? motions[i].scale : 1.0;
        const double c = scale * std::cos(turn), s = scale * std::sin(turn);
        const double x = c * tx - s * ty + motions[i].dx, y = s * tx + c * ty + motions[i].dy;
        tx = x;
        ty = y;
        angle += turn;
        logScale += std::log(scale);
        camera.s[i] = logScale;
        const double back = std::cos(angle), sideways = std::sin(angle);
        camera.x[i] = back * tx + sideways * ty;
        camera.y[i] = -sideways * tx + back * ty;
        camera.a[i] = angle;
    }
    return camera;
}

}  // namespace

OptimalPathPlan OptimalPathPlanner::Plan(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& cuts,
                                         const std::vector<bool>& trusted) const {
    // Each shot alone, at a zoom of its own: a new shot is a new path, and
    // the zoom may change where the picture does.
    const int n = static_cast<int>(motions.size());
    OptimalPathPlan plan;
    plan.zoom = plan.feasibleZoom = m_geometry.baseZoom;
    for (int first = 0; first < n;) {
        int end = first + 1;
        while (end < n && !IsCut(cuts, end)) ++end;
        const std::vector<SubPixelMotion> shotMotions(motions.begin() + first, motions.begin() + end);
        std::vector<bool> shotTrusted(end - first, true);
        for (int i = first; i < end; ++i) shotTrusted[i - first] = IsTrusted(trusted, i);
        const OptimalPathPlan shot = PlanShot(shotMotions, shotTrusted);
        plan.offsets.insert(plan.offsets.end(), shot.offsets.begin(), shot.offsets.end());
        plan.zooms.insert(plan.zooms.end(), end - first, shot.zoom);
        plan.zoom = std::max(plan.zoom, shot.zoom);
        plan.feasibleZoom = std::max(plan.feasibleZoom, shot.feasibleZoom);
        first = end;
    }
    return plan;
}

OptimalPathPlan OptimalPathPlanner::PlanShot(const std::vector<SubPixelMotion>& motions,
                                             const std::vector<bool>& trusted) const {
    const std::vector<bool> cuts;  // one shot
    const int n = static_cast<int>(motions.size());
    OptimalPathPlan plan;
    plan.offsets.resize(n);
    plan.zoom = plan.feasibleZoom = m_geometry.baseZoom;
    if (n == 0) return plan;
    // The camera path and the shots. A camera that does not zoom keeps the
    // scale 1 exactly: the programme has no scale to invent one with.
    OptimalPathGeometry geometry = m_geometry;
    const Path camera = CameraPath(TrustedMotions(motions, cuts, trusted), cuts, geometry.rotation, geometry.scale);
    const double leastZoom = std::log1p(kLeastZoom);
    geometry.scale = geometry.scale &&
                     std::any_of(camera.s.begin(), camera.s.end(), [&](double s) { return std::fabs(s) > leastZoom; });
    std::vector<int> shotStarts = {0};
    for (int i = 1; i < n; ++i)
        if (IsCut(cuts, i)) shotStarts.push_back(i);
    shotStarts.push_back(n);
    std::vector<Segment> segments;
    std::vector<bool> continues;  // a segment after another of the same shot
    for (size_t s = 0; s + 1 < shotStarts.size(); ++s) {
        const std::vector<Segment> shot = SegmentsOf(shotStarts[s], shotStarts[s + 1]);
        for (size_t k = 0; k < shot.size(); ++k) {
            segments.push_back(shot[k]);
            continues.push_back(k > 0);
        }
    }

    // The smallest zoom at which every segment has a path as steady as
    // asked, by bisection; a segment that has none even at the cap (a whip
    // pan, say) is allowed twice the acceleration until it has.
    Path planned(n);
    const double base = m_geometry.baseZoom, cap = std::max(m_geometry.maxZoom, base);
    const double steady = kMaxAcceleration * m_geometry.height / kReferenceHeight;
    std::vector<double> accelerations(segments.size(), steady);
    double zoom = base;
    bool feasible = true;
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        Programme programme(geometry, camera, segment.first, segment.count);
        double& acceleration = accelerations[s];
        if (programme.Feasible(zoom, acceleration, planned)) continue;
        int relaxed = 0;
        while (!programme.Feasible(cap, acceleration, planned) && relaxed < kRelaxations) {
            acceleration *= 2.0;
            ++relaxed;
        }
        if (relaxed == kRelaxations) {
            feasible = false;
            zoom = cap;
            continue;
        }
        double low = zoom, high = cap;
        for (int step = 0; step < kZoomSteps; ++step) {
            const double middle = 0.5 * (low + high);
            (programme.Feasible(middle, acceleration, planned) ? high : low) = middle;
        }
        zoom = high;
    }
    plan.feasibleZoom = feasible ? zoom : kNoZoom;

    // The whole path at that zoom, each segment continuing the one before.
    for (size_t s = 0; s < segments.size(); ++s) {
        const Segment& segment = segments[s];
        Programme programme(geometry, camera, segment.first, segment.count);
        const int fixed = continues[s] ? 3 : 0;
        // The overlapped frames are planned again by the next segment, which
        // starts from the first of them.
        if (!programme.Solve(zoom, accelerations[s], fixed, &planned, false, planned))
            programme.Solve(zoom, accelerations[s], fixed, &planned, true, planned);
    }

    // The offsets, and the zoom that covers them without the programme's
    // small-angle approximation.
    double needed = zoom;
    for (int f = 0; f < n; ++f) {
        // The offset moves the frame by the planned position less the
        // camera's (scaled as the offset scales), turned by the planned
        // angle (see AddInclusion).
        const double scale = std::exp(planned.s[f] - camera.s[f]);
        const double cos = std::cos(planned.a[f]), sin = std::sin(planned.a[f]);
        const double px = planned.x[f] - scale * camera.x[f], py = planned.y[f] - scale * camera.y[f];
        const double tx = cos * px - sin * py, ty = sin * px + cos * py;
        const double theta = planned.a[f] - camera.a[f];
        plan.offsets[f] = {tx, ty, theta / kRadiansPerDegree, scale};
        needed = std::max(needed, NeededZoom(m_geometry, plan.offsets[f]));
    }
    // A corner exactly on the edge could round outside in the renderer.
    plan.zoom = std::min(needed * (1.0 + kZoomRoom), cap);
    return plan;
}
