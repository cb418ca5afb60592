#include "liveplanner.h"

#include "engineallocation.h"
#include "precisemath.h"

#include <algorithm>
#include <cmath>

namespace vstab {
namespace {

// Solves A x = b in place for a symmetric positive definite n x n `a`
// (row-major) by Cholesky: `a` is overwritten by its factor.
void CholeskyFactor(double* a, int n) {
    for (int j = 0; j < n; ++j) {
        double diagonal = a[j * n + j];
        for (int k = 0; k < j; ++k) diagonal = diagonal - a[j * n + k] * a[j * n + k];
        const double root = std::sqrt(diagonal);
        a[j * n + j] = root;
        for (int i = j + 1; i < n; ++i) {
            double value = a[i * n + j];
            for (int k = 0; k < j; ++k) value = value - a[i * n + k] * a[j * n + k];
            a[i * n + j] = value / root;
        }
    }
}

void CholeskySolve(const double* factor, int n, double* x) {
    for (int i = 0; i < n; ++i) {
        double value = x[i];
        for (int k = 0; k < i; ++k) value = value - factor[i * n + k] * x[k];
        x[i] = value / factor[i * n + i];
    }
    for (int i = n - 1; i >= 0; --i) {
        double value = x[i];
        for (int k = i + 1; k < n; ++k) value = value - factor[k * n + i] * x[k];
        x[i] = value / factor[i * n + i];
    }
}

RigidMotion MeanOf(const RigidMotion& a, const RigidMotion& b) {
    return RigidMotion::FromAngleAndScale(0.5 * (a.angle + b.angle), std::sqrt(a.scale * b.scale), 0.5 * (a.dx + b.dx),
                                          0.5 * (a.dy + b.dy));
}

}  // namespace

bool LivePlanner::Allocate(int window, int lookAhead) {
    m_nAhead = lookAhead;
    m_nHistory = std::min(static_cast<int>(kHistoryPerWindow * window), kMaxHistory);
    m_nTaps = m_nHistory + m_nAhead + 1;
    m_nCapacity = m_nTaps;
    const size_t filters = static_cast<size_t>(m_nHistory + 1) * (m_nAhead + 1);
    m_pEntries = NewArray<MotionRecord>(static_cast<size_t>(m_nCapacity));
    m_pBand = NewArray<double>(static_cast<size_t>(m_nTaps));
    m_pTaps = NewArray<double>(filters * m_nTaps);
    m_pDesigned = NewArray<bool>(filters, true);
    m_pScratch = NewArray<double>(static_cast<size_t>(m_nTaps) * (m_nTaps + 2));
    if (!m_pEntries || !m_pBand || !m_pTaps || !m_pDesigned || !m_pScratch) return false;
    // The mean of cos(2 pi f k) over the stop band [low, 1/2] cycles a frame.
    const double low = kStopCyclesPerHistory / m_nHistory;
    m_pBand[0] = 1.0;
    for (int k = 1; k < m_nTaps; ++k) {
        double sine, cosine;
        SinCos(2.0 * kPi * low * k, sine, cosine);
        m_pBand[k] = -sine / (2.0 * kPi * k * (0.5 - low));
    }
    Reset();
    return true;
}

void LivePlanner::Reset() {
    m_nFront = 0;
    m_nCount = 0;
}

void LivePlanner::Append(const MotionRecord& record) {
    if (m_nCount < m_nCapacity) {
        m_pEntries[(m_nFront + m_nCount) % m_nCapacity] = record;
        ++m_nCount;
    } else {
        m_pEntries[m_nFront] = record;
        m_nFront = (m_nFront + 1) % m_nCapacity;
    }
}

void LivePlanner::Design(int before, int after, double* taps) const {
    // Least band energy h' A h subject to sum h = 1 and sum h d = 0:
    // h = A^-1 B (B' A^-1 B)^-1 e1 with the columns of B 1 and d.
    const int n = before + after + 1;
    if (n == 1) {
        taps[0] = 1.0;
        return;
    }
    double* a = m_pScratch.get();
    double* ones = a + static_cast<size_t>(n) * n;
    double* moments = ones + n;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) a[i * n + j] = m_pBand[i > j ? i - j : j - i] + (i == j ? kRidge : 0.0);
        ones[i] = 1.0;
        moments[i] = i - before;
    }
    CholeskyFactor(a, n);
    CholeskySolve(a, n, ones);
    CholeskySolve(a, n, moments);
    double m00 = 0, m01 = 0, m11 = 0;
    for (int i = 0; i < n; ++i) {
        const double d = i - before;
        m00 = m00 + ones[i];
        m01 = m01 + d * ones[i];
        m11 = m11 + d * moments[i];
    }
    // (lambda0, lambda1) = M^-1 e1.
    const double det = m00 * m11 - m01 * m01;
    const double l0 = m11 / det, l1 = -m01 / det;
    for (int i = 0; i < n; ++i) taps[i] = l0 * ones[i] + l1 * moments[i];
}

bool LivePlanner::StartsShot(int ahead) const {
    const int entry = m_nCount - 1 - m_nAhead + ahead;
    return entry >= 0 && entry < m_nCount && Entry(entry).frame && Entry(entry).cut;
}

bool LivePlanner::NearestTrusted(int entry, int step, RigidMotion& motion) const {
    return NearestTrustedMotion([this](int i) -> const MotionRecord& { return Entry(i); }, m_nCount, entry, step,
                                motion);
}

RigidMotion LivePlanner::MotionInto(int entry) const {
    const MotionRecord& r = Entry(entry);
    if (r.trusted) return r.motion;
    // Between trusted motions held on both sides, their mean; at the newest
    // frames, where none is held after it yet, the last trusted one goes on.
    RigidMotion before, after;
    const bool haveBefore = NearestTrusted(entry, -1, before);
    const bool haveAfter = NearestTrusted(entry, +1, after);
    if (haveBefore && haveAfter) return MeanOf(before, after);
    return haveBefore ? before : haveAfter ? after : RigidMotion{};
}

const double* LivePlanner::Taps(int before, int after) const {
    const size_t index = static_cast<size_t>(before) * (m_nAhead + 1) + after;
    double* taps = m_pTaps.get() + index * m_nTaps;
    if (!m_pDesigned[index]) {
        Design(before, after, taps);
        m_pDesigned[index] = true;
    }
    return taps;
}

bool LivePlanner::Mapping(int ahead, RigidMotion& mapping) const {
    const int entry = m_nCount - 1 - m_nAhead + ahead;
    if (entry < 0 || !Entry(entry).frame) return false;
    // Every entry of the ring belongs to the stream: each one's motion
    // reaches the entry before it, and the oldest may be the first frame;
    // a cut's motion reaches nothing, so the path of its shot starts there.
    int before = 0;
    while (before < std::min(entry, m_nHistory) && !Entry(entry - before).cut) ++before;
    int after = 0;
    while (entry + after + 1 < m_nCount && Entry(entry + after + 1).frame && !Entry(entry + after + 1).cut) ++after;
    const double* taps = Taps(before, after);
    // The cameras of the frames around, as motions from this frame's camera.
    double angle = 0.0, dx = 0.0, dy = 0.0;
    RigidMotion camera;
    for (int d = 1; d <= after; ++d) {
        camera = MotionInto(entry + d).After(camera);
        const double tap = taps[before + d];
        angle = angle + tap * camera.angle;
        dx = dx + tap * camera.dx;
        dy = dy + tap * camera.dy;
    }
    camera = RigidMotion{};
    for (int d = 1; d <= before; ++d) {
        camera = MotionInto(entry - d + 1).Inverse().After(camera);
        const double tap = taps[before - d];
        angle = angle + tap * camera.angle;
        dx = dx + tap * camera.dx;
        dy = dy + tap * camera.dy;
    }
    mapping = RigidMotion::FromAngle(angle, dx, dy).Inverse();
    return true;
}

}  // namespace vstab
