// The planner of a path planned by the engine's caller: each frame's
// mapping is given before the frame, so nothing is looked ahead.
#pragma once

#include "pathplanner.h"

namespace vstab {

class PlannedPath final : public PathPlanner {
public:
    int LookAhead() const override { return 0; }
    void Reset() override { m_bFrame = false; }
    void Append(const MotionRecord& record) override { m_bFrame = record.frame; }
    bool Mapping(int ahead, RigidMotion& mapping) const override {
        if (ahead != 0 || !m_bFrame) return false;
        mapping = m_mapping;
        return true;
    }

    // The planned camera of the next frame as an offset from its own.
    void Plan(const RigidMotion& offset) { m_mapping = offset.Inverse(); }

private:
    RigidMotion m_mapping;
    bool m_bFrame = false;
};

}  // namespace vstab
