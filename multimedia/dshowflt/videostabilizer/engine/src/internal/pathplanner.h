// The precise mode's camera path planners: each turns the motion records of
// the estimator into the rendering mapping of every frame. A planner says
// how many frames past the one rendered it must have seen; the engine's
// delay line holds exactly that many more than the frame it renders.
#pragma once

#include "enginesettings.h"
#include "motionrecord.h"
#include "rigidmotion.h"

#include <memory>

namespace vstab {

class PathPlanner {
public:
    virtual ~PathPlanner() = default;

    // Records after the rendered frame's own that the planner needs.
    virtual int LookAhead() const = 0;
    // The next record starts a new stream.
    virtual void Reset() = 0;
    // The newest record: one per frame received and per drain step.
    virtual void Append(const MotionRecord& record) = 0;
    // The rendering mapping (PreciseRenderer's terms: the source of each
    // output pixel) of the frame `ahead` steps after the one due now, which
    // is LookAhead() records before the newest; ahead = 0 .. LookAhead().
    // False where that step is past the stream's end.
    virtual bool Mapping(int ahead, RigidMotion& mapping) const = 0;
    // The frame `ahead` steps after the one due now starts a new shot (a
    // scene cut, or the stream's first frame): the zoom plan restarts there.
    virtual bool StartsShot(int ahead) const { return ahead < 0; }
};

// The look-ahead of the planner that `settings` (window snapped) choose.
int PlannerLookAhead(const EngineSettings& settings);
// That planner, allocated; null when memory ran out.
std::unique_ptr<PathPlanner> NewPathPlanner(const EngineSettings& settings);

}  // namespace vstab
