// Collects the engine's per-frame motion estimates and corrections and
// derives the shake figures and camera paths from them.
//
// Frame f's estimate E(f) is the motion from frame f-1 to f; its correction
// C(f) is the shift the engine rendered it with (the path accumulated over
// the window, so that the picture follows the smoothed path). What moves
// between output frames f-1 and f is then
//     R(f) = E(f) + C(f) - C(f-1)          (angles: E - (C(f) - C(f-1)),
// since the engine's angle correction has the opposite sign). The shake
// before and after is the RMS of |E| and |R| over the frames that have both.
#pragma once

#include "motionestimate.h"

#include <cstdint>
#include <vector>

class ShakeMeter {
public:
    struct Figures {
        double before = 0.0;       // pixels, RMS of the frame-to-frame translation
        double after = 0.0;        // pixels, RMS of the residual translation
        double angleBefore = 0.0;  // degrees
        double angleAfter = 0.0;
        int frames = 0;  // frames the figures are over
    };
    // One point of a camera path in picture coordinates: x right, y down.
    struct PathPoint {
        double x = 0.0;
        double y = 0.0;
        double angle = 0.0;
    };

    // Frame `frame` opens a new run of the engine (its first frame, or the
    // first after a reconfiguration): no motion is measured into it.
    void StartRun(int64_t frame);
    void AddEstimate(int64_t frame, const MotionEstimate* estimate);
    void AddCorrection(int64_t frame, const MotionEstimate* correction);
    // The same to a fraction of a pixel (the precise mode's).
    void AddSubPixelEstimate(int64_t frame, const SubPixelMotion* estimate);
    void AddSubPixelCorrection(int64_t frame, const SubPixelMotion* correction);

    // The RMS of the motion between consecutive frames, intended motion
    // (a pan) included.
    Figures Measure() const;
    // The shake a viewer sees: the measured and the smoothed camera path
    // less their trends (a Gaussian of sigma 5 frames, a line fitted where
    // an end cuts the window), RMS over the frames but the first and last
    // kJitterEdgeFrames. frames is 0 for a clip too short for that.
    Figures MeasureJitter() const;
    static constexpr int kJitterEdgeFrames = 10;
    // The path the camera took as measured (sum of the estimates) and the
    // one the output follows (measured path plus correction).
    std::vector<PathPoint> MeasuredPath() const;
    std::vector<PathPoint> SmoothedPath() const;
    int64_t Frames() const { return static_cast<int64_t>(m_samples.size()); }

private:
    struct Sample {
        bool runStart = false;
        bool hasEstimate = false;
        bool hasCorrection = false;
        SubPixelMotion estimate;
        SubPixelMotion correction;
    };
    Sample& At(int64_t frame);

    std::vector<Sample> m_samples;
};
