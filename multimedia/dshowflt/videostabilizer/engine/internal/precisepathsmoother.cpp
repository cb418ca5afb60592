#include "precisepathsmoother.h"

#include "engineallocation.h"
#include "precisemath.h"

namespace vstab {
namespace {

// Weighted sums of a straight-line fit v ~ a + b d over the distances d.
struct LineFit {
    double s0 = 0, s1 = 0, s2 = 0;
    double m0[3] = {0, 0, 0}, m1[3] = {0, 0, 0};

    void Add(double weight, double d, const RigidMotion& v) {
        const double wd = weight * d;
        s0 = s0 + weight;
        s1 = s1 + wd;
        s2 = s2 + wd * d;
        const double values[3] = {v.angle, v.dx, v.dy};
        for (int i = 0; i < 3; ++i) {
            m0[i] = m0[i] + weight * values[i];
            m1[i] = m1[i] + wd * values[i];
        }
    }
    // The fitted value at d = 0. A window that is whole on both sides sums
    // s1 to exactly 0 (each +d cancels its -d), and the fit is the mean.
    double At0(int i) const {
        const double det = s0 * s2 - s1 * s1;
        if (s1 == 0.0 || !(det > 1e-9 * s0 * s2)) return m0[i] / s0;
        return (s2 * m0[i] - s1 * m1[i]) / det;
    }
};

}  // namespace

bool PrecisePathSmoother::Allocate(int window, double sigma) {
    Free();
    m_nHalf = window / 2;
    m_nCapacity = 2 * m_nHalf + 1;
    m_pEntries = NewArray<Step>(static_cast<size_t>(m_nCapacity));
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

void PrecisePathSmoother::Append(const Step& step) {
    if (m_nCount < m_nCapacity) {
        m_pEntries[(m_nFront + m_nCount) % m_nCapacity] = step;
        ++m_nCount;
    } else {
        m_pEntries[m_nFront] = step;
        m_nFront = (m_nFront + 1) % m_nCapacity;
    }
}

void PrecisePathSmoother::AppendFrame(const RigidMotion& motion) { Append(Step{motion, true}); }

void PrecisePathSmoother::AppendEnd() { Append(Step{RigidMotion{}, false}); }

RigidMotion PrecisePathSmoother::Smoothed(int entry) const {
    LineFit fit;
    fit.Add(m_pWeights[0], 0.0, RigidMotion{});
    // The cameras d frames later and earlier, as motions from this frame's.
    RigidMotion later, earlier;
    bool laterOk = true, earlierOk = true;
    for (int d = 1; d <= m_nHalf; ++d) {
        const double weight = m_pWeights[d];
        const int next = entry + d, before = entry - d;
        laterOk = laterOk && next < m_nCount && Entry(next).frame;
        // The earlier frame exists when the entry after it holds its motion
        // to that entry; the oldest entry's own motion comes from a frame
        // already dropped, so the oldest entry is reached only through it.
        earlierOk = earlierOk && before >= 0 && Entry(before).frame;
        if (laterOk) {
            later = Entry(next).motion.After(later);
            fit.Add(weight, d, later);
        }
        if (earlierOk) {
            earlier = Entry(before + 1).motion.Inverse().After(earlier);
            fit.Add(weight, -d, earlier);
        }
    }
    return RigidMotion::FromAngle(fit.At0(0), fit.At0(1), fit.At0(2));
}

}  // namespace vstab
