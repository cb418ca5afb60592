// The window planner: a frame is rendered once the half window after it has
// been measured, moved to the Gaussian mean of the path around it (the path
// smoother's filter). Its look-ahead is half the window.
#pragma once

#include "pathplanner.h"
#include "precisepathsmoother.h"

namespace vstab {

class WindowPlanner final : public PathPlanner {
public:
    // The Gaussian's standard deviation in frames per frame of window: a
    // quarter of the window (8 frames for 32) removed the most shake on the
    // steadiness clips among 0.15 .. 0.45, with 0.3 marginally ahead.
    static constexpr double kSigmaPerWindow = 0.25;

    bool Allocate(int window);

    int LookAhead() const override { return m_nHalf; }
    void Reset() override { m_smoother.Reset(); }
    void Append(const MotionRecord& record) override;
    bool Mapping(int ahead, RigidMotion& mapping) const override;
    bool StartsShot(int ahead) const override;

private:
    PrecisePathSmoother m_smoother;
    int m_nHalf = 0;
};

}  // namespace vstab
