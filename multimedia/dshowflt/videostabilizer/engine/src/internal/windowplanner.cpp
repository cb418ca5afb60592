/*
 * Renders half a window behind the newest entry, so the smoother has path on both sides of a frame
 * when its mapping is read.
 */
#include "windowplanner.h"

namespace vstab {

bool WindowPlanner::Allocate(int window) {
    m_nHalf = window / 2;
    return m_smoother.Allocate(window, kSigmaPerWindow * window);
}

void WindowPlanner::Append(const MotionRecord& record) { m_smoother.Append(record); }

bool WindowPlanner::StartsShot(int ahead) const {
    // With a window of 32 and 40 entries held, ahead 0 is entry 40 - 1 - 16 = 23.
    const int entry = m_smoother.Count() - 1 - m_nHalf + ahead;
    return entry >= 0 && entry < m_smoother.Count() && m_smoother.IsFrame(entry) && m_smoother.StartsShot(entry);
}

bool WindowPlanner::Mapping(int ahead, RigidMotion& mapping) const {
    const int entry = m_smoother.Count() - 1 - m_nHalf + ahead;
    // Negative until more than half a window has been appended.
    if (entry < 0 || !m_smoother.IsFrame(entry)) return false;
    mapping = m_smoother.Smoothed(entry).Inverse();
    return true;
}

}  // namespace vstab
