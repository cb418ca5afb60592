#include "precisepathsmoother.h"

#include "engineallocation.h"
#include "precisemath.h"

namespace vstab {
namespace {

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

// The shot's motions nearest its end that tell a camera at rest (left as
// it is) from a shaken or panning one (smoothed with its shot's frames on
// one side), and the translation, in pixels a frame, between the two.
constexpr int kEvidenceMotions = 4;
constexpr double kRestingShakePx = 0.1;

// Fewer frames than this fit no line worth its uncertainty: the symmetric
// window is kept.
constexpr int kFewestForLine = 4;

// A weighted least-squares line through the camera positions against their
// distance d from the frame, for each of angle, dx, dy and ln(scale).
struct WeightedLine {
    double s0 = 0, s1 = 0, s2 = 0;  // weights by d^0, d^1, d^2
    double q0 = 0, q1 = 0, q2 = 0;  // squared weights by d^0, d^1, d^2
    double m0[4] = {0, 0, 0, 0}, m1[4] = {0, 0, 0, 0}, m2[4] = {0, 0, 0, 0};
    int n = 0;

    void Add(double weight, int d, const RigidMotion& v) {
        const double values[4] = {v.angle, v.dx, v.dy, LogOfPositive(v.scale)};
        s0 += weight;
        s1 += weight * d;
        s2 += weight * d * d;
        q0 += weight * weight;
        q1 += weight * weight * d;
        q2 += weight * weight * d * d;
        for (int i = 0; i < 4; ++i) {
            m0[i] += weight * values[i];
            m1[i] += weight * d * values[i];
            m2[i] += weight * values[i] * values[i];
        }
        ++n;
    }
    // The fit at d = 0. Its slope is shrunk towards zero by its own
    // uncertainty: a steady pan's residuals are small against its slope and
    // it is followed, the slope a shake happens to show is not extrapolated.
    double AtFrame(int i) const {
        const double meanD = s1 / s0, mean = m0[i] / s0;
        const double sdd = s2 - s1 * meanD;
        if (sdd <= 0) return mean;
        const double sdv = m1[i] - meanD * m0[i];
        const double slope = sdv / sdd;
        const double residual = m2[i] - mean * m0[i] - slope * sdv;
        const double variance = (residual > 0 ? residual : 0) / s0 * n / (n - 2);
        const double spread = q2 - 2 * meanD * q1 + meanD * meanD * q0;
        const double slopeVariance = variance * spread / (sdd * sdd);
        const double squared = slope * slope;
        const double kept = squared + slopeVariance > 0 ? squared / (squared + slopeVariance) : 1.0;
        return mean - kept * slope * meanD;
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
    return NearestTrustedMotion([this](int i) -> const MotionRecord& { return Entry(i); }, m_nCount, entry, step,
                                motion);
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
    const RigidMotion symmetric = SymmetricMean(entry, later < earlier ? later : earlier);
    if (later == earlier) return symmetric;
    return TowardsOneSided(entry, earlier, later, symmetric);
}

RigidMotion PrecisePathSmoother::SymmetricMean(int entry, int reach) const {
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

double PrecisePathSmoother::ShakeAtShotEnd(int entry, int earlier, int later) const {
    // The motions into the shot's first frames after its start, or into its
    // last ones before its end.
    const int first = earlier < later ? entry - earlier + 1 : entry + later - kEvidenceMotions + 1;
    double sum = 0;
    int count = 0;
    for (int i = first; i < first + kEvidenceMotions; ++i) {
        if (i <= entry - earlier || i > entry + later) continue;
        const RigidMotion m = MotionInto(i);
        sum += m.dx * m.dx + m.dy * m.dy;
        ++count;
    }
    return count ? sum / count : 0.0;
}

RigidMotion PrecisePathSmoother::TowardsOneSided(int entry, int earlier, int later,
                                                 const RigidMotion& symmetric) const {
    // A camera at rest at its shot's end keeps the symmetric window, which
    // leaves it at rest; a shaken one takes the fit over all its shot's frames
    // within the window. Half a window from the end the fit's window is all
    // but symmetric, and a line fitted over a symmetric window is its mean at
    // the centre, so the frames there join the whole window's smoothly.
    const double shake = ShakeAtShotEnd(entry, earlier, later);
    const double resting = kRestingShakePx * kRestingShakePx;
    const double blend = shake * shake / (shake * shake + resting * resting);
    if (blend <= 0 || earlier + later + 1 < kFewestForLine) return symmetric;
    WeightedLine line;
    line.Add(m_pWeights[0], 0, RigidMotion{});
    RigidMotion camera;
    for (int d = 1; d <= later; ++d) {
        camera = MotionInto(entry + d).After(camera);
        line.Add(m_pWeights[d], d, camera);
    }
    camera = RigidMotion{};
    for (int d = 1; d <= earlier; ++d) {
        camera = MotionInto(entry - d + 1).Inverse().After(camera);
        line.Add(m_pWeights[d], -d, camera);
    }
    const double from[4] = {symmetric.angle, symmetric.dx, symmetric.dy, LogOfPositive(symmetric.scale)};
    double to[4];
    for (int i = 0; i < 4; ++i) to[i] = from[i] + blend * (line.AtFrame(i) - from[i]);
    return RigidMotion::FromAngleAndScale(to[0], ExpOf(to[3]), to[1], to[2]);
}

}  // namespace vstab
