/*
 * Keeps a fixed ring of estimates whose oldest record sits at m_nFront.
 */
#include "motionhistory.h"

#include "engineallocation.h"

namespace vstab {


bool MotionHistory::Allocate(int size) {
    Free();
    m_pRecords = vstab::NewArray<MotionEstimate>(size);
    if (!m_pRecords) return false;
    m_nSize = size;
    return true;
}

void MotionHistory::Free() {
    m_pRecords.reset();
    m_nSize = 0;
    m_nFront = 0;
}

void MotionHistory::Zero() {
    // m_nFront can stay, as equal records have no order.
    for (int i = 0; i < m_nSize; ++i) m_pRecords[i] = MotionEstimate{};
}

// Needs a non-empty history; with size 4 and front 3, record 2 is slot 1.
const MotionEstimate& MotionHistory::At(int i) const { return m_pRecords[(m_nFront + i) % m_nSize]; }

void MotionHistory::Append(const MotionEstimate& motion) {
    m_pRecords[m_nFront] = motion;
    m_nFront = (m_nFront + 1) % m_nSize;
}

}  // namespace vstab
