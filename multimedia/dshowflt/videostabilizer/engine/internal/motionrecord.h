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

    static MotionRecord Frame(const RigidMotion& motion) { return {motion, true}; }
    static MotionRecord End() { return {RigidMotion{}, false}; }
};

}  // namespace vstab
