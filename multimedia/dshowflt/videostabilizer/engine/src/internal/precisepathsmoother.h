// The camera path of the precise mode and its smoothing. The last window + 1
// inter-frame motions are kept; the frame in the middle of them is moved to
// the weighted mean of the camera positions around it, with truncated
// Gaussian weights: their stop band suppresses the 1-8 Hz hand shake far
// better than a box, and being symmetric they follow a steady pan exactly.
// The scale is averaged as its logarithm, so that a steady zoom is followed
// exactly too.
//
// Where the window reaches past the stream's first or last frame, or past a
// scene cut, a frame is smoothed only with frames of its own shot. Cut to
// the same number of frames on both sides (k frames from the shot's end,
// the mean of the k frames on each side), the window follows a steady pan
// and cannot invent a motion, but it hardly smooths the frames nearest the
// end. So that is kept only where the shot's end shows a camera at rest;
// a shaken or panning camera is moved to a weighted line through all its
// shot's frames in the window, whose slope is shrunk by its own
// uncertainty: a pan's slope stands out of its residuals and is followed,
// the slope a shake happens to show does not and is not extrapolated.
//
// A motion marked untrusted is replaced by the mean of the nearest trusted
// motions of the same shot before and after it.
#pragma once

#include "motionrecord.h"
#include "rigidmotion.h"

#include <memory>

namespace vstab {

class PrecisePathSmoother {
public:
    PrecisePathSmoother() = default;
    PrecisePathSmoother(const PrecisePathSmoother&) = delete;
    PrecisePathSmoother& operator=(const PrecisePathSmoother&) = delete;

    // Keeps window + 1 entries; the weights fall off with the standard
    // deviation `sigma` frames and end window / 2 frames from the centre.
    bool Allocate(int window, double sigma);
    void Free();
    void Reset();

    // The next frame and its motion from the frame before (previous(p) ~
    // this(motion(p)); ignored for a stream's first frame).
    void AppendFrame(const RigidMotion& motion) { Append(MotionRecord::Frame(motion)); }
    // The next step: a frame with its record's marks, or a step past the
    // stream's last frame (the drain).
    void Append(const MotionRecord& record);
    // A step past the stream's last frame (the drain): no frame, no motion.
    void AppendEnd() { Append(MotionRecord::End()); }

    // Entries held, at most window + 1; entry 0 is the oldest.
    int Count() const { return m_nCount; }
    bool IsFrame(int entry) const { return Entry(entry).frame; }
    // The entry's frame starts a shot after a cut.
    bool StartsShot(int entry) const { return Entry(entry).cut; }
    // The smoothed camera of frame `entry`, as a motion from that frame's
    // own camera: the frame is rendered through its inverse.
    RigidMotion Smoothed(int entry) const;

private:
    const MotionRecord& Entry(int i) const { return m_pEntries[(m_nFront + i) % m_nCapacity]; }
    // The motion from entry - 1 to entry, an untrusted one replaced.
    RigidMotion MotionInto(int entry) const;
    // The trusted motion nearest to `entry` going `step` (-1 or +1) within
    // its shot and the entries held; false if none is within reach.
    bool NearestTrusted(int entry, int step, RigidMotion& motion) const;
    // The Gaussian mean of the frames up to `reach` on each side.
    RigidMotion SymmetricMean(int entry, int reach) const;
    // The mean squared translation of the motions nearest the shot's end
    // that cuts the window short.
    double ShakeAtShotEnd(int entry, int earlier, int later) const;
    // The symmetric mean moved towards a fit over the shot's frames on both
    // sides, as far as the shot's end shows a camera that is not at rest.
    RigidMotion TowardsOneSided(int entry, int earlier, int later, const RigidMotion& symmetric) const;

    std::unique_ptr<MotionRecord[]> m_pEntries;
    std::unique_ptr<double[]> m_pWeights;  // by distance 0 .. window / 2
    int m_nCapacity = 0;
    int m_nHalf = 0;
    int m_nFront = 0;
    int m_nCount = 0;
};

}  // namespace vstab
