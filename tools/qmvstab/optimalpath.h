// The optimal camera path of a whole file: given every frame's motion, the
// path that minimises a weighted sum of the L1 norms of its first three
// derivatives (still, constant-velocity and constant-acceleration pieces,
// as a camera on a tripod or a dolly moves) while the visible picture of
// every frame, at the zoom chosen, stays inside that frame; a linear
// programme solved by COIN-OR CLP. The zoom is the smallest for which the
// programme, with the path's acceleration bounded, is feasible, up to the
// cap. With the similarity model the camera's scale is a component of the
// path as well. Long inputs are planned in
// overlapping segments, so that memory and time grow linearly with them.
#pragma once

#include "motionestimate.h"

#include <vector>

struct OptimalPathGeometry {
    int width = 0, height = 0;
    // The visible part of the output (outline margins), right and bottom
    // exclusive; the whole frame otherwise.
    int left = 0, top = 0, right = 0, bottom = 0;
    double baseZoom = 1.0;  // the zoom without the automatic one
    double maxZoom = 1.2;
    bool rotation = false;  // the angle is planned too
    // The scale is planned too (its logarithm, smoothed as the others, kept
    // near the camera's own): a zoom is followed, its jitter taken out.
    bool scale = false;
};

struct OptimalPathPlan {
    // Per frame: the planned camera as an offset from the frame's own
    // (pixels, degrees), the engine's PlannedFrame::offset.
    std::vector<SubPixelMotion> offsets;
    // Per frame: the zoom of its shot; and the largest of them.
    std::vector<double> zooms;
    double zoom = 1.0;
    // The smallest zoom the programme was feasible at; above the cap when
    // it was not feasible even there (the path then keeps the picture inside
    // as far as it can).
    double feasibleZoom = 1.0;
};

class OptimalPathPlanner {
public:
    // Derivative weights (first, second, third) of the L1 objective. Grundmann,
    // Kwatra and Essa weigh velocity 10, acceleration 1, jerk 100: still
    // pieces joined by bursts of the largest acceleration allowed, each of
    // which stands out of any smooth trend of the path as shake does. With
    // acceleration weighed over velocity the path bends in long even curves
    // instead: on the make quality clips (rotation model) 31.3 times less
    // shake on object-640x480 and 30.5 on roll-1920x1080, against 25.2 and
    // 19.2 with theirs, at the same zoom.
    static constexpr double kWeights[3] = {1.0, 10.0, 100.0};
    // Frames per programme and frames shared by consecutive ones.
    static constexpr int kSegmentFrames = 400;
    static constexpr int kOverlapFrames = 80;
    // Bisection steps of the zoom between the base and the cap.
    static constexpr int kZoomSteps = 7;
    // The steadiness asked of the path: its acceleration at most this many
    // pixels a frame squared per 480 lines of picture. Hand shake of 1-8 Hz
    // accelerates the picture by pixels a frame squared, a pan that reaches
    // 3 px a frame in five seconds by 0.02; without such a bound the
    // smallest feasible zoom would leave the path no room to be steady at
    // all. 0.01 against 0.02 gave 30.5 against 29.2 times less shake on
    // roll-1920x1080 and 31.3 against 30.2 on object-640x480, at the same
    // zoom; faster intended motion makes a segment infeasible and relaxes
    // the bound there.
    static constexpr double kMaxAcceleration = 0.01;
    static constexpr double kReferenceHeight = 480.0;
    // Doublings of that bound a segment may need at the cap.
    static constexpr int kRelaxations = 8;

    explicit OptimalPathPlanner(const OptimalPathGeometry& geometry) : m_geometry(geometry) {}

    // `motions[i]`: frame i's motion from frame i - 1 (the first is ignored);
    // `cuts[i]` (optional, empty for none) starts a new shot at frame i, whose
    // path and zoom are planned afresh, as if it were alone; `trusted[i]` (optional, empty for all) false
    // where the motion cannot be trusted: the nearest trusted motions of
    // the shot take its place.
    OptimalPathPlan Plan(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& cuts = {},
                         const std::vector<bool>& trusted = {}) const;

private:
    // One shot's plan, at one zoom.
    OptimalPathPlan PlanShot(const std::vector<SubPixelMotion>& motions, const std::vector<bool>& trusted) const;

    OptimalPathGeometry m_geometry;
};
