#include "zoomplanner.h"

#include <algorithm>

namespace vstab {
namespace {

constexpr double kNoZoom = 1e9;
// Sources must stay this far inside the last column and row: the bilinear
// rows need the neighbour to the right and below (9-bit fractions).
constexpr double kEdgeMargin = 1.0 / 256;

// The zoom z >= 1 that keeps centre + offset / z + shift within [low, high]
// for an offset of a visible corner; kNoZoom when none does.
double ZoomForAxis(double offset, double centre, double shift, double low, double high) {
    if (offset > 0.0) {
        const double room = high - centre - shift;
        return room > 0.0 ? offset / room : kNoZoom;
    }
    if (offset < 0.0) {
        const double room = centre + shift - low;
        return room > 0.0 ? -offset / room : kNoZoom;
    }
    return centre + shift >= low && centre + shift <= high ? 1.0 : kNoZoom;
}

}  // namespace

void ZoomPlanner::Configure(int width, int height, const RECT& visible, double baseZoom, double maxZoom) {
    m_nWidth = width;
    m_nHeight = height;
    m_rcVisible = visible;
    m_dBase = std::max(baseZoom, 1.0);
    m_dCap = std::max(maxZoom, m_dBase);
    m_dZoom = m_dBase;
    m_bStarted = false;
}

double ZoomPlanner::NeededZoom(const RigidMotion& motion) const {
    const double cx = (m_nWidth - 1) / 2.0, cy = (m_nHeight - 1) / 2.0;
    const double highX = m_nWidth - 1 - kEdgeMargin, highY = m_nHeight - 1 - kEdgeMargin;
    const double xs[2] = {m_rcVisible.left - cx, (m_rcVisible.right - 1) - cx};
    const double ys[2] = {m_rcVisible.top - cy, (m_rcVisible.bottom - 1) - cy};
    double zoom = m_dBase;
    for (double x : xs) {
        for (double y : ys) {
            const double ox = motion.scale * (motion.cosine * x - motion.sine * y);
            const double oy = motion.scale * (motion.sine * x + motion.cosine * y);
            zoom = std::max(zoom, ZoomForAxis(ox, cx, motion.dx, 0.0, highX));
            zoom = std::max(zoom, ZoomForAxis(oy, cy, motion.dy, 0.0, highY));
        }
    }
    return zoom;
}

double ZoomPlanner::Next(const double* needs, int count) {
    // The zoom this frame needs so that a ramp of kMaxRise a frame still
    // reaches every later frame's need in time.
    double target = m_dBase;
    double ramp = 1.0;
    for (int d = 0; d < count; ++d) {
        // Later frames' needs are predictions from a window not yet whole;
        // they are given room to spare.
        const double need = d == 0 ? needs[d] : m_dBase + kPredictionHeadroom * (needs[d] - m_dBase);
        target = std::max(target, std::min(need, m_dCap) / ramp);
        ramp = ramp * kMaxRise;
    }
    if (!m_bStarted) {
        // The first frames see the least of what is ahead, and later the zoom
        // may rise only slowly: start with room to spare.
        m_bStarted = true;
        m_dZoom = std::min(m_dBase + kStartHeadroom * (target - m_dBase), m_dCap);
        return m_dZoom;
    }
    double zoom = std::max(target, m_dZoom / m_dMaxFall);
    zoom = std::min(zoom, m_dZoom * kMaxRise);
    m_dZoom = std::min(std::max(zoom, m_dBase), m_dCap);
    return m_dZoom;
}

}  // namespace vstab
