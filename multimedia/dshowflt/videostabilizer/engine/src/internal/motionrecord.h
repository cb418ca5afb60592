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

// An untrusted motion takes the mean of trusted ones at most this many
// records away on each side.
constexpr int kTrustReach = 4;

// The trusted motion nearest to record `entry` going `step` (-1 or +1) within
// kTrustReach of the records 0 .. count - 1 (`recordAt(i)` gives record i):
// the motion into record i joins two frames of entry's shot while no record
// between them starts a shot.
template <typename RecordAt>
bool NearestTrustedMotion(RecordAt&& recordAt, int count, int entry, int step, RigidMotion& motion) {
    for (int i = entry + step, k = 0; k < kTrustReach && i >= 0 && i < count; i += step, ++k) {
        const MotionRecord& r = recordAt(i);
        if (!r.frame || r.cut) return false;
        if (r.trusted) {
            motion = r.motion;
            return true;
        }
    }
    return false;
}

}  // namespace vstab
