#include "shakemeter.h"

#include <cmath>

namespace {

// The engine counts dy along its bottom-up rows: up in the picture.
double PictureY(double engineDy) { return -engineDy; }

}  // namespace

ShakeMeter::Sample& ShakeMeter::At(int64_t frame) {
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
        if (!now.hasEstimate || !now.hasCorrection || !previous.hasCorrection) continue;
        const SubPixelMotion& e = now.estimate;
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

std::vector<ShakeMeter::PathPoint> ShakeMeter::MeasuredPath() const {
    std::vector<PathPoint> path;
    PathPoint at;
    for (const Sample& s : m_samples) {
        if (s.hasEstimate) {
            at.x += s.estimate.dx;
            at.y += PictureY(s.estimate.dy);
            at.angle += s.estimate.angle;
        }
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
        path[f].angle -= c.angle;
    }
    return path;
}
