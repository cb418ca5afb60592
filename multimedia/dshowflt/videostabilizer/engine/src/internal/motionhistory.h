// The last N inter-frame motion estimates, oldest first. The N records are
// allocated once and recycled from the front to the back.
#pragma once

#include "motionestimate.h"

#include <memory>

namespace vstab {

class MotionHistory {
public:
    // Allocates `size` zero records; false when memory ran out (then empty).
    bool Allocate(int size);
    void Free();
    // Sets every record to zero motion, keeping all of them.
    void Zero();

    int Size() const { return m_nSize; }
    // Record i counted from the oldest (0) to the newest (Size() - 1).
    const MotionEstimate& At(int i) const;
    const MotionEstimate& Newest() const { return At(m_nSize - 1); }
    // Overwrites the oldest record with `motion` and makes it the newest.
    void Append(const MotionEstimate& motion);

private:
    std::unique_ptr<MotionEstimate[]> m_pRecords;
    int m_nSize = 0;
    int m_nFront = 0;
};

}  // namespace vstab
