// The camera path of the precise mode and its smoothing. The last window + 1
// inter-frame motions are kept; the frame in the middle of them is moved to
// the weighted mean of the camera positions around it, with truncated
// Gaussian weights: their stop band suppresses the 1-8 Hz hand shake far
// better than a box, and being symmetric they follow a steady pan exactly.
// Where the window reaches past the first frame or past the last one (while
// draining), a weighted straight-line fit over the frames that exist takes
// the mean's place, so that a pan neither lags nor leads at the stream's
// ends.
#pragma once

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
    void AppendFrame(const RigidMotion& motion);
    // A step past the stream's last frame (the drain): no frame, no motion.
    void AppendEnd();

    // Entries held, at most window + 1; entry 0 is the oldest.
    int Count() const { return m_nCount; }
    bool IsFrame(int entry) const { return Entry(entry).frame; }
    // The smoothed camera of frame `entry`, as a motion from that frame's
    // own camera: the frame is rendered through its inverse.
    RigidMotion Smoothed(int entry) const;

private:
    struct Step {
        RigidMotion motion;  // from the entry before
        bool frame = false;
    };
    const Step& Entry(int i) const { return m_pEntries[(m_nFront + i) % m_nCapacity]; }
    void Append(const Step& step);

    std::unique_ptr<Step[]> m_pEntries;
    std::unique_ptr<double[]> m_pWeights;  // by distance 0 .. window / 2
    int m_nCapacity = 0;
    int m_nHalf = 0;
    int m_nFront = 0;
    int m_nCount = 0;
};

}  // namespace vstab
