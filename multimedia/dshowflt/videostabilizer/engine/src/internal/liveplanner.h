// The live planner: a frame is rendered once `lookAhead` frames after it
// (0 to under half the window) are measured, for capture at a video call's
// latency. Its path is a predictive filter over the cameras of the frames
// held: the taps on the frames before the rendered one
// and the few after it are those of least response across the hand-shake
// band, constrained to reproduce any steady pan exactly (their sum is 1 and
// their first moment 0), so the picture stays still without lagging behind
// a pan; a one-sided line fit extrapolating the intended motion is the same
// idea with cruder taps. Where fewer frames exist (a stream's start, the
// drain, the frames ahead for the zoom) the taps are designed for the frames
// there are. An untrusted motion is replaced by its trusted neighbours'
// before it enters the filter, as in the window planner.
#pragma once

#include "pathplanner.h"

#include <memory>

namespace vstab {

class LivePlanner final : public PathPlanner {
public:
    // Frames of history per frame of window: 48 frames (1.6 s at 30 fps) for
    // window 32 reach below the 1 Hz edge of the hand-shake band; the cap
    // keeps the taps' design small.
    static constexpr double kHistoryPerWindow = 1.5;
    static constexpr int kMaxHistory = 64;
    // The stop band starts this many cycles per history length (0.8 Hz at
    // 30 fps for window 32) and reaches the frame rate's Nyquist frequency.
    static constexpr double kStopCyclesPerHistory = 1.28;
    // Keeps the taps small where the band leaves them free.
    static constexpr double kRidge = 1e-3;

    // `lookAhead` 0 .. window / 2 - 1; false when memory ran out.
    bool Allocate(int window, int lookAhead);

    int LookAhead() const override { return m_nAhead; }
    void Reset() override;
    void Append(const MotionRecord& record) override;
    bool Mapping(int ahead, RigidMotion& mapping) const override;
    bool StartsShot(int ahead) const override;

    int History() const { return m_nHistory; }
    // The taps of the filter over `before` frames before and `after` after
    // the rendered one (before + after + 1 of them, oldest first).
    const double* Taps(int before, int after) const;

private:
    const MotionRecord& Entry(int i) const { return m_pEntries[(m_nFront + i) % m_nCapacity]; }
    void Design(int before, int after, double* taps) const;
    // The motion from entry - 1 to entry, an untrusted one replaced by its
    // trusted neighbours' within the shot and the entries held.
    RigidMotion MotionInto(int entry) const;
    bool NearestTrusted(int entry, int step, RigidMotion& motion) const;

    int m_nAhead = 0;
    int m_nHistory = 0;
    int m_nTaps = 0;  // history + look-ahead + 1
    std::unique_ptr<MotionRecord[]> m_pEntries;
    int m_nCapacity = 0;
    int m_nFront = 0;
    int m_nCount = 0;
    // The band's autocorrelation by distance, 0 .. taps - 1.
    std::unique_ptr<double[]> m_pBand;
    // (history + 1) x (look-ahead + 1) filters of m_nTaps slots, designed on
    // first use; the design's scratch.
    mutable std::unique_ptr<double[]> m_pTaps;
    mutable std::unique_ptr<bool[]> m_pDesigned;
    mutable std::unique_ptr<double[]> m_pScratch;
};

}  // namespace vstab
