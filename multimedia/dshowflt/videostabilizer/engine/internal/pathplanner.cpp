/*
 * Builds the path planner and derives its look-ahead, both from settings.window.
 */
#include "pathplanner.h"

#include "engineallocation.h"
#include "windowplanner.h"

namespace vstab {

int PlannerLookAhead(const EngineSettings& settings) { return settings.window / 2; }

std::unique_ptr<PathPlanner> NewPathPlanner(const EngineSettings& settings) {
    std::unique_ptr<WindowPlanner> window = NewObject<WindowPlanner>();
    // On either failure the caller gets null, and a partly built planner is freed here.
    if (!window || !window->Allocate(settings.window)) return nullptr;
    return window;
}

}  // namespace vstab
