#include "rollingshutter.h"

#include "engineallocation.h"
#include "enginesettings.h"
#include "precisemath.h"
#include "preciserenderer.h"

#include <algorithm>
#include <cmath>

namespace vstab {
namespace {

// A band with fewer points than this has no motion of its own; fewer bands
// than kMinBands with one give no slope.
constexpr int kMinBandPoints = 24;
constexpr int kMinBands = 4;
// Gauss-Newton steps per band, from the global fit, and the step below
// which a band stops (pixels of the level).
constexpr int kBandIterations = 6;
constexpr double kConvergedStep = 0.002;
// Tukey's biweight, as the global fit's.
constexpr double kTukey = 4.685;
constexpr double kMinSigma = 1.0;
// The readout measured from fewer pixels squared of velocity change than
// this (a camera at rest, a steady pan) stays 0: there the bands tell
// nothing of it.
constexpr double kMinEvidence = 50.0;
// A measured readout below this is a global shutter's (they measure under
// 0.01 on the effect clips): the frames are left as they are.
constexpr double kMinMeasuredReadout = 0.05;

double Bilinear(const int* image, int w, double x, double y) {
    const int xi = static_cast<int>(x), yi = static_cast<int>(y);
    const double fx = x - xi, fy = y - yi;
    const int* p = image + static_cast<ptrdiff_t>(yi) * w + xi;
    const double top = p[0] + fx * (p[1] - p[0]);
    const double bottom = p[w] + fx * (p[w + 1] - p[w]);
    return top + fy * (bottom - top);
}

// Solves the 3 x 3 symmetric positive definite a x = b (Cholesky); false
// when it is not.
bool Solve3(double a[3][3], const double b[3], double x[3]) {
    double l[3][3] = {};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j <= i; ++j) {
            double sum = a[i][j];
            for (int k = 0; k < j; ++k) sum = sum - l[i][k] * l[j][k];
            if (i == j) {
                if (!(sum > 0.0)) return false;
                l[i][i] = std::sqrt(sum);
            } else {
                l[i][j] = sum / l[j][j];
            }
        }
    }
    double y[3];
    for (int i = 0; i < 3; ++i) {
        double sum = b[i];
        for (int k = 0; k < i; ++k) sum = sum - l[i][k] * y[k];
        y[i] = sum / l[i][i];
    }
    for (int i = 2; i >= 0; --i) {
        double sum = y[i];
        for (int k = i + 1; k < 3; ++k) sum = sum - l[k][i] * x[k];
        x[i] = sum / l[i][i];
    }
    return true;
}

double Median(double* values, int n) {
    std::nth_element(values, values + n / 2, values + n);
    return values[n / 2];
}

// One band's motion about its centre (centreX, centreY): angle and
// translation, the scale held at the global fit's.
struct BandPose {
    double angle, tx, ty;
};

int BandOf(const BandLevel& level, int y) {
    return std::min(y * RollingShutter::kBands / level.height, RollingShutter::kBands - 1);
}

double BandCentreY(const BandLevel& level, int band) {
    return (band + 0.5) * level.height / RollingShutter::kBands - 0.5;
}

// Gauss-Newton on the band's points with Tukey weights (inverse
// compositional, as the global fit); false when it ran out of points.
bool RefineBand(const BandLevel& level, int band, double scale, double* residuals, double* spread, BandPose& pose) {
    const double cx = level.centreX, cy = BandCentreY(level, band);
    const int w = level.width, h = level.height;
    for (int iteration = 0; iteration < kBandIterations; ++iteration) {
        double sine, cosine;
        SinCos(pose.angle, sine, cosine);
        int n = 0;
        const int* p = level.points;
        for (int i = 0; i < level.count; ++i, p += 4) {
            residuals[i] = std::nan("");
            if (BandOf(level, p[1]) != band) continue;
            const double X = p[0] - cx, Y = p[1] - cy;
            const double qx = scale * (cosine * X - sine * Y) + cx + pose.tx;
            const double qy = scale * (sine * X + cosine * Y) + cy + pose.ty;
            if (!(qx >= 0.0 && qy >= 0.0 && qx < w - 1 && qy < h - 1)) continue;
            residuals[i] = Bilinear(level.current, w, qx, qy) - level.previous[static_cast<ptrdiff_t>(p[1]) * w + p[0]];
            spread[n++] = residuals[i];
        }
        if (n < kMinBandPoints) return false;
        const double brightness = Median(spread, n);
        n = 0;
        for (int i = 0; i < level.count; ++i) {
            if (std::isnan(residuals[i])) continue;
            residuals[i] = residuals[i] - brightness;
            spread[n++] = std::fabs(residuals[i]);
        }
        const double cutoff = kTukey * std::max(1.4826 * Median(spread, n), kMinSigma);
        double a[3][3] = {}, b[3] = {};
        p = level.points;
        for (int i = 0; i < level.count; ++i, p += 4) {
            const double r = residuals[i];
            if (!(std::fabs(r) < cutoff)) continue;  // out of the band, of view, or an outlier
            const double u = r / cutoff;
            const double weight = (1.0 - u * u) * (1.0 - u * u);
            const double gx = 0.5 * p[2], gy = 0.5 * p[3];
            const double j[3] = {gx, gy, gy * (p[0] - cx) - gx * (p[1] - cy)};
            for (int row = 0; row < 3; ++row) {
                const double wj = weight * j[row];
                for (int col = 0; col <= row; ++col) a[row][col] = a[row][col] + wj * j[col];
                b[row] = b[row] + wj * r;
            }
        }
        for (int row = 0; row < 3; ++row)
            for (int col = row + 1; col < 3; ++col) a[row][col] = a[col][row];
        double delta[3];
        if (!Solve3(a, b, delta)) return false;
        pose.angle = pose.angle - delta[2];
        SinCos(pose.angle, sine, cosine);
        pose.tx = pose.tx - (cosine * delta[0] - sine * delta[1]);
        pose.ty = pose.ty - (sine * delta[0] + cosine * delta[1]);
        const double step = std::fabs(delta[0]) + std::fabs(delta[1]) + std::fabs(delta[2]) * 0.5 * w;
        if (step < kConvergedStep) break;
    }
    return true;
}

// The least-squares parabola through (heights, values) of n bands:
// values ~ line[0] + line[1] h + line[2] h^2; false when the heights do not
// determine it.
bool Parabola(const double* heights, const double* values, int n, double line[3]) {
    double a[3][3] = {}, b[3] = {};
    for (int i = 0; i < n; ++i) {
        const double powers[3] = {1.0, heights[i], heights[i] * heights[i]};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) a[row][col] = a[row][col] + powers[row] * powers[col];
            b[row] = b[row] + powers[row] * values[i];
        }
    }
    return Solve3(a, b, line);
}

}  // namespace

bool FitBands(const BandLevel& level, const BandStart& start, double* residuals, double* spread, BandFit& fit) {
    constexpr int kBands = RollingShutter::kBands;
    double heights[kBands], angles[kBands], xs[kBands], ys[kBands];
    double sine, cosine;
    SinCos(start.angle, sine, cosine);
    int n = 0;
    for (int band = 0; band < kBands; ++band) {
        // The global fit about the band's centre: same angle, the centre's own displacement.
        const double offset = BandCentreY(level, band) - level.centreY;
        BandPose pose = {start.angle, start.tx - start.scale * sine * offset,
                         start.ty + start.scale * cosine * offset - offset};
        if (!RefineBand(level, band, start.scale, residuals, spread, pose)) continue;
        // Picture height: memory rows run bottom-up.
        heights[n] = -offset * level.scale / level.frameHeight;
        angles[n] = pose.angle;
        xs[n] = pose.tx;
        ys[n] = pose.ty;
        ++n;
    }
    if (n < kMinBands) return false;
    // The bands' displacements less what the frame's own rotation gives
    // their centres (each band's angle holds its row time's share too,
    // which averages out over the frame).
    double angle = 0.0;
    for (int i = 0; i < n; ++i) angle = angle + angles[i];
    angle = angle / n;
    SinCos(angle, sine, cosine);
    for (int i = 0; i < n; ++i) {
        const double offset = -heights[i] * level.frameHeight / level.scale;
        xs[i] = xs[i] + sine * offset;
        ys[i] = ys[i] - (cosine - 1.0) * offset;
    }
    double x[3], y[3], turn[3];
    if (!Parabola(heights, xs, n, x) || !Parabola(heights, ys, n, y) || !Parabola(heights, angles, n, turn))
        return false;
    fit.middle = {x[0] * level.scale, y[0] * level.scale, turn[0]};
    fit.slope = {x[1] * level.scale, y[1] * level.scale, turn[1]};
    return true;
}

RigidMotion MiddleRowMotion(const RigidMotion& global, const BandFit& fit) {
    return RigidMotion::FromAngleAndScale(fit.middle.angle, global.scale, fit.middle.x, fit.middle.y);
}

bool RollingShutter::Configure(int width, int height, int readout, int lookAhead) {
    m_nWidth = width;
    m_nHeight = height;
    m_nSetting = readout;
    m_nLookAhead = lookAhead;
    // The rendered frame's neighbours, and the measured pairs' velocity
    // change (the velocity from kReach motions on each side of two frames).
    m_nCapacity = std::max(lookAhead + kReach + 1, 2 * kReach + 2);
    Reset();
    if (!Enabled()) {
        m_pSteps.reset();
        return true;
    }
    m_pSteps = NewArray<Step>(static_cast<size_t>(m_nCapacity));
    return m_pSteps != nullptr;
}

void RollingShutter::Reset() {
    m_nAppended = 0;
    m_dSlopeByChange = 0.0;
    m_dChangeSquared = 0.0;
}

const RollingShutter::Step& RollingShutter::Back(int stepsBack) const {
    static const Step kNone;
    if (stepsBack < 0 || stepsBack >= m_nAppended || stepsBack >= m_nCapacity) return kNone;
    return m_pSteps[(m_nAppended - 1 - stepsBack) % m_nCapacity];
}

void RollingShutter::Append(const RigidMotion& motion, bool usable, const BandFit* bands) {
    Step& step = m_pSteps[m_nAppended % m_nCapacity];
    // The camera's speed from the middle rows' motions: the global fit's
    // angle holds part of the shear.
    step.motion = usable && bands ? MiddleRowMotion(motion, *bands) : motion;
    step.usable = usable;
    step.measured = usable && bands != nullptr;
    if (step.measured) step.slope = bands->slope;
    ++m_nAppended;
    if (Measures()) Learn();
}

bool RollingShutter::VelocityAt(int stepsBack, InFrameSlope& velocity) const {
    // The slope of the polynomial through the neighbours at the frame.
    constexpr double kHalfStep = 1e-3;
    const Neighbours around = NeighboursOf(stepsBack, kReach);
    if (around.first > -kReach || around.last < kReach) return false;
    const RigidMotion before = CameraAt(around, -kHalfStep), after = CameraAt(around, kHalfStep);
    velocity.x = (after.dx - before.dx) / (2.0 * kHalfStep);
    velocity.y = (after.dy - before.dy) / (2.0 * kHalfStep);
    velocity.angle = (after.angle - before.angle) / (2.0 * kHalfStep);
    return true;
}

void RollingShutter::Learn() {
    // The pair into the frame kReach steps back changed the bands by r
    // times the change of velocity across it.
    const Step& pair = Back(kReach);
    InFrameSlope later, earlier;
    if (!pair.measured || !VelocityAt(kReach, later) || !VelocityAt(kReach + 1, earlier)) return;
    const double lever = 0.5 * m_nWidth;
    const double cx = later.x - earlier.x, cy = later.y - earlier.y, ca = (later.angle - earlier.angle) * lever;
    m_dSlopeByChange = m_dSlopeByChange + pair.slope.x * cx + pair.slope.y * cy + pair.slope.angle * lever * ca;
    m_dChangeSquared = m_dChangeSquared + cx * cx + cy * cy + ca * ca;
}

double RollingShutter::Readout() const {
    if (m_nSetting > 0) return m_nSetting / 100.0;
    if (m_nSetting == 0 || m_dChangeSquared < kMinEvidence) return 0.0;
    const double measured = std::min(m_dSlopeByChange / m_dChangeSquared, 1.0);
    return measured < kMinMeasuredReadout ? 0.0 : measured;
}

RollingShutter::Neighbours RollingShutter::RenderedNeighbours() const {
    return NeighboursOf(m_nLookAhead, m_nLookAhead);
}

RollingShutter::Neighbours RollingShutter::NeighboursOf(int stepsBack, int ahead) const {
    // Frame k's camera is the motions summed from the frame to it; a cut or
    // a doubted motion ends the neighbours on its side.
    Neighbours around;
    const int centre = kReach;
    around.at[centre] = RigidMotion{};
    for (int k = 1; k <= kReach && k <= ahead; ++k) {
        const Step& step = Back(stepsBack - k);
        if (!step.usable) break;
        around.at[centre + k] = step.motion.After(around.at[centre + k - 1]);
        around.last = k;
    }
    for (int k = 1; k <= kReach; ++k) {
        const Step& step = Back(stepsBack + k - 1);
        if (!step.usable) break;
        around.at[centre - k] = step.motion.Inverse().After(around.at[centre - k + 1]);
        around.first = -k;
    }
    return around;
}

RigidMotion RollingShutter::CameraAt(const Neighbours& around, double time) {
    // Lagrange's polynomial through the frames there are, parameter by
    // parameter (they change smoothly with the time).
    double angle = 0.0, scale = 0.0, dx = 0.0, dy = 0.0;
    for (int k = around.first; k <= around.last; ++k) {
        double weight = 1.0;
        for (int j = around.first; j <= around.last; ++j)
            if (j != k) weight = weight * (time - j) / (k - j);
        const RigidMotion& at = around.at[k + kReach];
        angle = angle + weight * at.angle;
        scale = scale + weight * at.scale;
        dx = dx + weight * at.dx;
        dy = dy + weight * at.dy;
    }
    return RigidMotion::FromAngleAndScale(angle, scale, dx, dy);
}

void RollingShutter::StartFrame() { m_around = RenderedNeighbours(); }

RigidMotion RollingShutter::RowsMapping(const RigidMotion& mapping, double zoom, int top, int bottom) const {
    // The source row that the middle of these output rows shows, and its
    // height from the frame's middle row (memory rows run bottom-up, the
    // readout top-down).
    const double cy = 0.5 * (m_nHeight - 1);
    const double rows = 0.5 * (top + bottom - 1) - cy;
    const double sourceY = mapping.scale * mapping.cosine * rows / zoom + mapping.dy;
    const double height = -sourceY / m_nHeight;
    return CameraAt(m_around, Readout() * height).After(mapping);
}

void RollingShutter::Render(const PreciseRenderer& renderer, const unsigned char* source, unsigned char* dest,
                            const RECT& area, const RigidMotion& mapping, double zoom) const {
    for (int top = area.top; top < area.bottom;) {
        // Bands on multiples of kRenderRows whatever the caller's rows.
        const int bottom = std::min<int>(area.bottom, (top / kRenderRows + 1) * kRenderRows);
        RECT rows = area;
        rows.top = top;
        rows.bottom = bottom;
        renderer.Render(source, dest, rows, RowsMapping(mapping, zoom, top, bottom), zoom);
        top = bottom;
    }
}

}  // namespace vstab
