// What the precise mode's estimator writes for each step of the stream, the
// one input of the camera path planners.
#pragma once

#include "rigidmotion.h"

namespace vstab {

struct MotionRecord {
    // The motion from the frame before (previous(p) ~ this(motion(p))); no
    // motion for a stream's first frame and past its end.
    RigidMotion motion;
    // False for a step past the stream's last frame (the drain).
    bool frame = true;
    // The frame starts a new shot (a scene cut): `motion` means nothing, and
    // the path restarts here as at a stream's start.
    bool cut = false;
    // False when `motion` cannot be trusted (no texture, a flash, too few
    // pixels that agree): the planner puts its neighbours' motion in its place.
    bool trusted = true;

    static MotionRecord Frame(const RigidMotion& motion) { return {motion, true, false, true}; }
    static MotionRecord End() { return {RigidMotion{}, false, false, true}; }
};

}  // namespace vstab
