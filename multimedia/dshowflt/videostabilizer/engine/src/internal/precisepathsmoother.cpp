#include "precisepathsmoother.h"

#include "engineallocation.h"
#include "precisemath.h"

namespace vstab {
namespace {

// An untrusted motion takes the mean of trusted ones at most this many
// entries away on each side.
constexpr int kTrustReach = 4;

// Weighted sums of the camera positions: angle, dx, dy and ln(scale).
struct WeightedMean {
    double s0 = 0;
    double m0[4] = {0, 0, 0, 0};

    void Add(double weight, const RigidMotion& v) {
        s0 = s0 + weight;
        const double values[4] = {v.angle, v.dx, v.dy, LogOfPositive(v.scale)};
        for (int i = 0; i < 4; ++i) m0[i] = m0[i] + weight * values[i];
    }
    RigidMotion Mean() const {
        return RigidMotion::FromAngleAndScale(m0[0] / s0, ExpOf(m0[3] / s0), m0[1] / s0, m0[2] / s0);
    }
};

}  // namespace

bool PrecisePathSmoother::Allocate(int window, double sigma) {
    Free();
    m_nHalf = window / 2;
    m_nCapacity = 2 * m_nHalf + 1;
    m_pEntries = NewArray<MotionRecord>(static_cast<size_t>(m_nCapacity));
    m_pWeights = NewArray<double>(static_cast<size_t>(m_nHalf) + 1);
    if (!m_pEntries || !m_pWeights) return false;
    for (int d = 0; d <= m_nHalf; ++d) m_pWeights[d] = ExpOfNegative(-(d * d) / (2.0 * sigma * sigma));
    return true;
}

void PrecisePathSmoother::Free() {
    m_pEntries.reset();
    m_pWeights.reset();
    m_nCapacity = 0;
    m_nHalf = 0;
    Reset();
}

void PrecisePathSmoother::Reset() {
    m_nFront = 0;
    m_nCount = 0;
}

void PrecisePathSmoother::Append(const MotionRecord& record) {
    if (m_nCount < m_nCapacity) {
        m_pEntries[(m_nFront + m_nCount) % m_nCapacity] = record;
        ++m_nCount;
    } else {
        m_pEntries[m_nFront] = record;
        m_nFront = (m_nFront + 1) % m_nCapacity;
    }
}

bool PrecisePathSmoother::NearestTrusted(int entry, int step, RigidMotion& motion) const {
    // The motion into entry i joins two frames of entry's shot while no
    // entry between them starts a shot.
    for (int i = entry + step, k = 0; k < kTrustReach && i >= 0 && i < m_nCount; i += step, ++k) {
        const MotionRecord& r = Entry(i);
        if (!r.frame || r.cut) return false;
        if (r.trusted) {
            motion = r.motion;
            return true;
        }
    }
    return false;
}

RigidMotion PrecisePathSmoother::MotionInto(int entry) const {
    const MotionRecord& r = Entry(entry);
    if (r.trusted) return r.motion;
    RigidMotion before, after;
    const bool haveBefore = NearestTrusted(entry, -1, before);
    const bool haveAfter = NearestTrusted(entry, +1, after);
    if (haveBefore && haveAfter) {
        WeightedMean mean;
        mean.Add(1.0, before);
        mean.Add(1.0, after);
        return mean.Mean();
    }
    return haveBefore ? before : haveAfter ? after : RigidMotion{};
}

RigidMotion PrecisePathSmoother::Smoothed(int entry) const {
    // How far the frame's shot reaches on each side, within the half window.
    int later = 0, earlier = 0;
    while (later < m_nHalf && entry + later + 1 < m_nCount && Entry(entry + later + 1).frame &&
           !Entry(entry + later + 1).cut)
        ++later;
    // The earlier frame exists when the entry after it holds its motion to
    // that entry; the oldest entry's own motion comes from a frame already
    // dropped, so the oldest entry is reached only through it.
    while (earlier < m_nHalf && entry - earlier - 1 >= 0 && Entry(entry - earlier - 1).frame &&
           !Entry(entry - earlier).cut)
        ++earlier;
    const int reach = later < earlier ? later : earlier;
    WeightedMean mean;
    mean.Add(m_pWeights[0], RigidMotion{});
    // The cameras d frames later and earlier, as motions from this frame's.
    RigidMotion laterCamera, earlierCamera;
    for (int d = 1; d <= reach; ++d) {
        const double weight = m_pWeights[d];
        laterCamera = MotionInto(entry + d).After(laterCamera);
        mean.Add(weight, laterCamera);
        earlierCamera = MotionInto(entry - d + 1).Inverse().After(earlierCamera);
        mean.Add(weight, earlierCamera);
    }
    return mean.Mean();
}

}  // namespace vstab
