/*
 * Queues motion records in the smoother and maps a frame by inverting its smoothed motion.
 */
#include "windowplanner.h"

namespace vstab {

bool WindowPlanner::Allocate(int window) {
    m_nHalf = window / 2;
    return m_smoother.Allocate(window, kSigmaPerWindow * window);
}

void WindowPlanner::Append(const MotionRecord& record) {
    if (record.frame)
        m_smoother.AppendFrame(record.motion);
    else
        m_smoother.AppendEnd();
}

bool WindowPlanner::Mapping(int ahead, RigidMotion& mapping) const {
    // With m_nHalf 15 and 31 entries, ahead 0 is entry 15, the middle; 15 entries give -1, no
    // mapping yet. Above m_nHalf, ahead would pass the newest entry.
    const int entry = m_smoother.Count() - 1 - m_nHalf + ahead;
    if (entry < 0 || !m_smoother.IsFrame(entry)) return false;
    mapping = m_smoother.Smoothed(entry).Inverse();
    return true;
}

}  // namespace vstab
