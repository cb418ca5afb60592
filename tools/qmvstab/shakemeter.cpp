/*
 * Keeps one sample per frame, holding the motion measured into it and the correction it was
 * rendered with, and computes figures and paths from them on demand. The Add calls fill samples by
 * frame number; StartRun has to come before the estimate of the same frame, because that is when
 * the estimate is dropped. Measure compares neighbouring samples, while MeasureJitter sums the
 * samples into two paths, takes a local trend off each and returns the RMS of the rest.
 */
#include "shakemeter.h"

#include <algorithm>
#include <cmath>

namespace {

// The engine counts dy along its bottom-up rows: up in the picture.
double PictureY(double engineDy) { return -engineDy; }

// Change the two together: at the edge of the window, d = 15, the weight is down to exp(-4.5),
// about 0.011, so the cut hardly moves the fit.
constexpr double kTrendSigma = 5.0;
constexpr int kTrendRadius = 15;  // 3 sigma

// Gaussian-weighted local linear fit at frame i: in a full window the plain
// weighted mean, and where an end cuts the window a line, so that a steady
// pan is its own trend up to the last frame.
double TrendAt(const std::vector<double>& values, int i) {
    const int n = static_cast<int>(values.size());
    double s0 = 0, s1 = 0, s2 = 0, t0 = 0, t1 = 0;
    for (int j = std::max(0, i - kTrendRadius); j <= std::min(n - 1, i + kTrendRadius); ++j) {
        const double d = j - i;
        const double w = std::exp(-0.5 * (d / kTrendSigma) * (d / kTrendSigma));
        s0 += w;
        s1 += w * d;
        s2 += w * d * d;
        t0 += w * values[j];
        t1 += w * d * values[j];
    }
    const double det = s0 * s2 - s1 * s1;
    // The fitted line's value at d = 0. In a clip of two frames with values 0 and 4 the trend at
    // frame 0 is 0, where the weighted mean would give about 1.98. A single frame leaves det at 0
    // and no slope to solve for, so the mean is taken.
    return det > 1e-9 * s0 * s0 ? (s2 * t0 - s1 * t1) / det : t0 / s0;
}

std::vector<double> Residual(const std::vector<double>& values) {
    std::vector<double> residual(values.size());
    for (size_t i = 0; i < values.size(); ++i) residual[i] = values[i] - TrendAt(values, static_cast<int>(i));
    return residual;
}

struct PathJitter {
    double px = 0.0;
    double degrees = 0.0;
};

PathJitter JitterOf(const std::vector<ShakeMeter::PathPoint>& path, int first, int end) {
    std::vector<double> x, y, angle;
    for (const ShakeMeter::PathPoint& p : path) {
        x.push_back(p.x);
        y.push_back(p.y);
        angle.push_back(p.angle);
    }
    const std::vector<double> rx = Residual(x), ry = Residual(y), ra = Residual(angle);
    double translation = 0, turn = 0;
    // The residuals were taken over the whole path, so the skipped edge frames still support the
    // trends here. The range must not be empty, as its length is the divisor; MeasureJitter sees
    // to that.
    for (int f = first; f < end; ++f) {
        translation += rx[f] * rx[f] + ry[f] * ry[f];
        turn += ra[f] * ra[f];
    }
    const double frames = end - first;
    return {std::sqrt(translation / frames), std::sqrt(turn / frames)};
}

}  // namespace

ShakeMeter::Sample& ShakeMeter::At(int64_t frame) {
    // Frame numbers skipped over get default samples with no flags set. Growing may move the
    // samples, so a returned reference holds only until the next call that grows them.
    if (frame >= Frames()) m_samples.resize(static_cast<size_t>(frame) + 1);
    return m_samples[static_cast<size_t>(frame)];
}

void ShakeMeter::StartRun(int64_t frame) { At(frame).runStart = true; }

void ShakeMeter::AddEstimate(int64_t frame, const MotionEstimate* estimate) {
    const SubPixelMotion motion = estimate ? SubPixelMotion::Of(*estimate) : SubPixelMotion{};
    AddSubPixelEstimate(frame, estimate ? &motion : nullptr);
}

void ShakeMeter::AddCorrection(int64_t frame, const MotionEstimate* correction) {
    const SubPixelMotion motion = correction ? SubPixelMotion::Of(*correction) : SubPixelMotion{};
    AddSubPixelCorrection(frame, correction ? &motion : nullptr);
}

void ShakeMeter::AddSubPixelEstimate(int64_t frame, const SubPixelMotion* estimate) {
    Sample& sample = At(frame);
    // After a null estimate the old motion may remain in the sample, so readers have to test the
    // flag first.
    sample.hasEstimate = estimate != nullptr && !sample.runStart;
    if (sample.hasEstimate) sample.estimate = *estimate;
}

void ShakeMeter::AddSubPixelCorrection(int64_t frame, const SubPixelMotion* correction) {
    Sample& sample = At(frame);
    sample.hasCorrection = correction != nullptr;
    if (correction) sample.correction = *correction;
}

ShakeMeter::Figures ShakeMeter::Measure() const {
    double before = 0, after = 0, angleBefore = 0, angleAfter = 0;
    Figures figures;
    for (size_t f = 1; f < m_samples.size(); ++f) {
        const Sample& now = m_samples[f];
        const Sample& previous = m_samples[f - 1];
        // The residual needs the corrections of both frames. A run's first frame has no estimate
        // and drops out here, so corrections of two runs are not compared.
        if (!now.hasEstimate || !now.hasCorrection || !previous.hasCorrection) continue;
        const SubPixelMotion& e = now.estimate;
        // With an estimate of 3 and a correction going from -1 to -4 the residual is 3 - 4 + 1 =
        // 0: the output stands still.
        const double rx = e.dx + now.correction.dx - previous.correction.dx;
        const double ry = e.dy + now.correction.dy - previous.correction.dy;
        const double ra = e.angle - (now.correction.angle - previous.correction.angle);
        before += e.dx * e.dx + e.dy * e.dy;
        after += rx * rx + ry * ry;
        angleBefore += e.angle * e.angle;
        angleAfter += ra * ra;
        ++figures.frames;
    }
    if (figures.frames == 0) return figures;
    figures.before = std::sqrt(before / figures.frames);
    figures.after = std::sqrt(after / figures.frames);
    figures.angleBefore = std::sqrt(angleBefore / figures.frames);
    figures.angleAfter = std::sqrt(angleAfter / figures.frames);
    return figures;
}

ShakeMeter::Figures ShakeMeter::MeasureJitter() const {
    Figures figures;
    const int first = kJitterEdgeFrames, end = static_cast<int>(Frames()) - kJitterEdgeFrames;
    // 20 frames give first = 10 and end = 10, hence no figures; 21 frames leave just frame 10 to
    // measure.
    if (end <= first) return figures;
    const PathJitter before = JitterOf(MeasuredPath(), first, end);
    const PathJitter after = JitterOf(SmoothedPath(), first, end);
    figures.before = before.px;
    figures.after = after.px;
    figures.angleBefore = before.degrees;
    figures.angleAfter = after.degrees;
    figures.frames = end - first;
    return figures;
}

std::vector<ShakeMeter::PathPoint> ShakeMeter::MeasuredPath() const {
    std::vector<PathPoint> path;
    PathPoint at;
    for (const Sample& s : m_samples) {
        if (s.hasEstimate) {
            at.x += s.estimate.dx;
            at.y += PictureY(s.estimate.dy);
            at.angle += s.estimate.angle;
        }
        // A frame without an estimate repeats the last position, which keeps path indices equal to
        // frame numbers; SmoothedPath and JitterOf rely on that.
        path.push_back(at);
    }
    return path;
}

std::vector<ShakeMeter::PathPoint> ShakeMeter::SmoothedPath() const {
    std::vector<PathPoint> path = MeasuredPath();
    for (size_t f = 0; f < path.size(); ++f) {
        const SubPixelMotion& c = m_samples[f].correction;
        if (!m_samples[f].hasCorrection) continue;
        path[f].x += c.dx;
        path[f].y += PictureY(c.dy);
        // Subtracted, unlike the shifts, because the engine's angle correction has the opposite
        // sign.
        path[f].angle -= c.angle;
    }
    return path;
}
