/*
 * Chooses the path planner and its look-ahead from the settings; both functions must test these in
 * the same order, or the delay line would not match the planner.
 */
#include "pathplanner.h"

#include "engineallocation.h"
#include "liveplanner.h"
#include "plannedpath.h"
#include "windowplanner.h"

namespace vstab {
namespace {

// A latency short of half the window asks for the live planner.
bool IsLive(const EngineSettings& s) { return s.latency >= 0 && s.latency < s.window / 2; }

}  // namespace

int PlannerLookAhead(const EngineSettings& settings) {
    if (settings.plannedPath) return 0;
    // With a window of 60, latency 10 gives 10, while 30 or -1 gives 30.
    return IsLive(settings) ? settings.latency : settings.window / 2;
}

std::unique_ptr<PathPlanner> NewPathPlanner(const EngineSettings& settings) {
    if (settings.plannedPath) return NewObject<PlannedPath>();
    if (IsLive(settings)) {
        std::unique_ptr<LivePlanner> live = NewObject<LivePlanner>();
        // A planner that fails to allocate is destroyed on return.
        if (!live || !live->Allocate(settings.window, settings.latency)) return nullptr;
        return live;
    }
    std::unique_ptr<WindowPlanner> window = NewObject<WindowPlanner>();
    if (!window || !window->Allocate(settings.window)) return nullptr;
    return window;
}

}  // namespace vstab
